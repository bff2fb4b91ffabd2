// A headless OpenFX host for testing the bundle: loads a bundle from its folder, describes its
// effects with their clips and parameters, creates instances, sets parameters, connects
// images in memory and renders one frame with a chosen number of threads.
//
// It is strict where the standard draws a line, so that it catches the plug-in's mistakes
// instead of hiding them: a property read or written with the wrong type or past its
// dimension, a parameter defined outside describe-in-context, a value set during render, a
// parameter read with paramGetValue during render, an image not released before its action
// returns, an is-identity answer naming no clip, nested instance-changed calls that do not
// stop. Each is recorded as a violation (and answered with an error status); tests expect
// none. A render with a non-optional clip unconnected is refused before the plug-in is called,
// unless the host is told to let it through.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ofx/ofx_api.h"

namespace ofxhost {

class Host;
class Instance;
struct Effect;

enum class PropType { Int, Double, String, Pointer };

struct Prop {
  PropType type;
  int dim;  // fixed dimension, or -1 for a variable one
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<void*> pointers;
  int Size() const;
};

// A property set with a fixed list of names and types, as the plug-in sees it.
struct PropertySet {
  explicit PropertySet(std::string what);
  void Int(const std::string& name, std::vector<int> v, int dim = 1);
  void Double(const std::string& name, std::vector<double> v, int dim = 1);
  void String(const std::string& name, std::vector<std::string> v, int dim = 1);
  void Pointer(const std::string& name, void* v);

  bool Has(const std::string& name) const { return props.count(name) != 0; }
  int GetInt(const std::string& name, int i = 0) const;
  double GetDouble(const std::string& name, int i = 0) const;
  std::string GetString(const std::string& name, int i = 0) const;
  void* GetPointer(const std::string& name, int i = 0) const;
  std::vector<std::string> Strings(const std::string& name) const;
  std::vector<double> Doubles(const std::string& name) const;
  std::vector<int> Ints(const std::string& name) const;

  uint32_t magic;
  std::string what;  // for messages: "clip Source", "param Fstop", ...
  std::map<std::string, Prop> props;
};

// An image in memory: float RGBA, pixel (x, y) for bounds.x1 <= x < x2, bounds.y1 <= y < y2,
// in pixel coordinates at the render scale of the render it is given to (its region of
// definition is its bounds). Rows may be stored top row first (negative row bytes) and padded.
struct Frame {
  OfxRectI bounds{0, 0, 0, 0};
  ptrdiff_t rowBytes = 0;
  std::vector<float> storage;
  float* data = nullptr;  // pixel (bounds.x1, bounds.y1)

  static std::shared_ptr<Frame> Make(OfxRectI bounds, bool topRowFirst = false, int padPixels = 0);
  int Width() const { return bounds.x2 - bounds.x1; }
  int Height() const { return bounds.y2 - bounds.y1; }
  float* At(int x, int y) {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(data) +
                                    static_cast<ptrdiff_t>(y - bounds.y1) * rowBytes) +
           4 * static_cast<ptrdiff_t>(x - bounds.x1);
  }
  const float* At(int x, int y) const { return const_cast<Frame*>(this)->At(x, y); }
};

struct Clip {
  explicit Clip(std::string name);
  uint32_t magic;
  std::string name;
  PropertySet props;
  Effect* owner = nullptr;
  std::shared_ptr<Frame> frame;  // connected input, or the output being rendered
  OfxRectD roi{0, 0, 0, 0};      // what the plug-in asked of it for the current render
};

struct Param {
  explicit Param(std::string name, std::string type);
  uint32_t magic;
  std::string name, type;
  PropertySet props;
  Effect* owner = nullptr;
  int i = 0;
  double d = 0.0;
  std::string s;
  std::string returned;  // the string last handed to the plug-in
};

struct ParamSet {
  uint32_t magic;
  Effect* owner = nullptr;
  std::vector<std::unique_ptr<Param>> params;
  Param* Find(const std::string& name) const;
};

// A descriptor (describe or describe-in-context) or an instance.
struct Effect {
  Effect(Host* host, std::string what, bool instance);
  uint32_t magic;
  Host* host;
  bool instance;
  OfxPlugin* plugin = nullptr;
  Instance* owner = nullptr;  // of an instance
  PropertySet props;
  ParamSet paramSet;
  std::vector<std::unique_ptr<Clip>> clips;
  bool describing = false;           // clipDefine and paramDefine allowed
  std::vector<std::string> actions;  // the actions running on it, outermost first
  std::vector<PropertySet*> images;  // fetched and not yet released
  int changedDepth = 0;
  OfxPointD scale{1.0, 1.0};  // the render scale of the render under way
  std::string persistentType, persistentText;
  std::vector<std::string> messages;

  Clip* FindClip(const std::string& name) const;
  bool In(const std::string& action) const;
};

struct ParamInfo {
  std::string name, type;
  const PropertySet* props;
};
struct ClipInfo {
  std::string name;
  const PropertySet* props;
};
struct ContextInfo {
  std::unique_ptr<Effect> descriptor;
  std::vector<ClipInfo> clips;  // Output included, in definition order
  std::vector<ParamInfo> params;
};
struct EffectInfo {
  OfxPlugin* plugin;
  std::string identifier;
  unsigned major, minor;
  std::unique_ptr<Effect> descriptor;
  std::map<std::string, ContextInfo> contexts;
  const PropertySet& Props() const { return descriptor->props; }
};

struct Options {
  unsigned threads = 1;          // what multiThreadNumCPUs grants
  bool multiThreadSuite = true;  // false: fetchSuite has none
  bool strChoice = false;        // the host offers OfxParamTypeStrChoice
  bool renderUnconnectedRequired = false;
  // An image fetched with no region holds what the regions of interest asked of its clip (as
  // far as the clip has pixels), as applications that render only what is asked hand out;
  // true: the whole connected frame, as applications that cache whole frames do.
  bool wholeImages = false;
  bool topRowFirstOutput = false;  // the output image's rows stored top first
  // Renders of the same window reuse one output image, not filled with a marker first, as an
  // application's frame cache would: what a benchmark of the plug-in should not count.
  bool reuseOutput = false;
  // A host that breaks the interface, for the plug-in's defences: fetchSuite NULL in the host
  // struct; no suite of this name; describe called after a failed load; a CPU count that is
  // not the launched one (0: `threads`); instance parameters without their type property.
  bool fetchSuiteNull = false;
  std::string withoutSuite;
  bool describeAfterFailedLoad = false;
  unsigned reportedCpus = 0;
  bool untypedParamInstances = false;
};

struct RenderResult {
  OfxStatus status = kOfxStatFailed;
  std::string refused;   // why the host refused to render, if it did
  std::string identity;  // the clip passed through, when the plug-in said is-identity
  std::shared_ptr<Frame> output;
  OfxRectD rod{0, 0, 0, 0};
  std::map<std::string, OfxRectD> rois;
  std::map<std::string, std::string> clipPreferences;  // the string ones, as the plug-in left them
};

class Instance {
 public:
  Instance(Host* host, const EffectInfo& info, const std::string& context);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // As a user would: the value, then instance-changed with reason user-edited.
  void SetDouble(const std::string& name, double v);
  void SetInt(const std::string& name, int v);  // Integer, Boolean, Choice (index)
  void SetString(const std::string& name, const std::string& v);  // StrChoice
  double GetDouble(const std::string& name) const;
  int GetInt(const std::string& name) const;
  std::string GetString(const std::string& name) const;
  const Param& ParamNamed(const std::string& name) const;

  void Connect(const std::string& clip, std::shared_ptr<Frame> frame);
  void Disconnect(const std::string& clip);

  // Region of definition, regions of interest, is-identity, then the render of `window`
  // (default: the region of definition) into a new output image covering it, at a render
  // scale (the connected frames are taken to be at that scale already).
  RenderResult Render(double time = 0.0, std::optional<OfxRectI> window = std::nullopt,
                      OfxPointD scale = {1.0, 1.0});

  // A value the plug-in set: instance-changed again, reason plug-in-edited.
  void PluginEdited(const std::string& param);
  OfxStatus CreateStatus() const { return createStatus_; }

  Effect& effect() { return *effect_; }
  const std::string& PersistentMessage() const { return effect_->persistentText; }
  int InstanceChangedCalls() const { return changedCalls_; }

 private:
  void Changed(const std::string& type, const std::string& name, const std::string& reason);
  friend class Host;
  Host* host_;
  const EffectInfo& info_;
  std::unique_ptr<Effect> effect_;
  int changedCalls_ = 0;
  std::shared_ptr<Frame> lastOutput_;
  OfxStatus createStatus_ = kOfxStatFailed;
};

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads NAME.ofx.bundle; false with Error() set when it cannot.
  bool Load(const std::string& bundle);
  const std::string& Error() const { return error_; }
  const std::vector<EffectInfo>& Effects() const { return effects_; }
  const EffectInfo* Find(const std::string& identifier) const;
  std::unique_ptr<Instance> Create(const std::string& identifier, const std::string& context);

  // A text listing of every effect, its contexts, clips and parameters.
  std::string Listing() const;

  const Options& options() const { return options_; }
  std::vector<std::string> Violations() const;
  void Violation(const std::string& what);
  unsigned MostThreadsLaunched() const { return mostThreads_; }
  unsigned MostThreadsAsked() const { return mostAsked_; }
  // What the image-effect suite's abort answers from now on, from any thread.
  void SetAbort(bool on) { abort_.store(on); }
  bool Aborted() const { return abort_.load(); }
  void NoteThreads(unsigned asked, unsigned launched);

  OfxStatus Call(Effect* effect, const char* action, PropertySet* in, PropertySet* out);
  OfxHost* ofxHost() { return &ofxHost_; }
  PropertySet& HostProps() { return hostProps_; }
  bool loaded = false;  // the load action has run: suites may be fetched

 private:
  Options options_;
  PropertySet hostProps_;
  OfxHost ofxHost_;
  void* library_ = nullptr;
  std::vector<EffectInfo> effects_;
  std::string error_;
  mutable std::mutex mutex_;
  std::vector<std::string> violations_;
  unsigned mostThreads_ = 0;
  unsigned mostAsked_ = 0;
  std::atomic<bool> abort_{false};
  friend class Instance;
};

}  // namespace ofxhost
