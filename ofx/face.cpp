// The OpenFX face: one image effect per catalogue entry, described from the front API, each
// render one request of the tool on the host application's images. The binary exports
// OfxGetNumberOfPlugins and OfxGetPlugin and nothing else (exports.map).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/tool_help.h"
#include "front/tool_notes.h"
#include "host/front.h"
#include "host/operator.h"
#include "ofx/effects.h"
#include "ofx/ofx_api.h"
#include "ofx/pixels.h"

#ifndef KESTRIN_VERSION_MAJOR
#define KESTRIN_VERSION_MAJOR 0
#define KESTRIN_VERSION_MINOR 0
#endif

namespace kestrin::ofx {

using host::CancelCheck;
using host::ChunkThreads;
using host::UseCancelCheck;
using host::UseChunkThreads;

namespace {

using Kind = ParamSpec::Kind;
using front::Refused;

// The host application and its suites, fetched at load.
OfxHost* host = nullptr;
const OfxPropertySuiteV1* props = nullptr;
const OfxImageEffectSuiteV1* effects = nullptr;
const OfxParameterSuiteV1* params = nullptr;
const OfxMessageSuiteV2* messagesV2 = nullptr;
const OfxMessageSuiteV2* messagesV1 = nullptr;  // only its first member exists
const OfxMultiThreadSuiteV1* threads = nullptr;
bool hostHasStrChoice = false;
int loads = 0;  // effects loaded and not yet unloaded: the suites are kept while any is

// One catalogue entry as the host sees it. The description is built at the first describe.
struct Effect {
  front::ToolEntry entry;
  OfxPlugin plugin{};
  std::once_flag described;
  EffectSpec spec;

  EffectSpec& Spec() {
    std::call_once(described, [this] { spec = DescribeTool(entry); });
    return spec;
  }
};

constexpr int kMaxEffects = 64;

std::vector<std::unique_ptr<Effect>>& Effects();

// The strings of one property, set index by index.
void SetStrings(OfxPropertySetHandle set, const char* name, const std::vector<std::string>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    props->propSetString(set, name, static_cast<int>(i), v[i].c_str());
}

std::string GetString(OfxPropertySetHandle set, const char* name) {
  char* value = nullptr;
  if (props->propGetString(set, name, 0, &value) != kOfxStatOK || !value) return {};
  return value;  // copied at once: the host's string lives until the next call
}

int GetInt(OfxPropertySetHandle set, const char* name, int fallback = 0) {
  int value = fallback;
  return props->propGetInt(set, name, 0, &value) == kOfxStatOK ? value : fallback;
}

double GetDouble(OfxPropertySetHandle set, const char* name, double fallback = 0.0) {
  double value = fallback;
  return props->propGetDouble(set, name, 0, &value) == kOfxStatOK ? value : fallback;
}

OfxPropertySetHandle EffectProps(OfxImageEffectHandle handle) {
  OfxPropertySetHandle set = nullptr;
  effects->getPropertySet(handle, &set);
  return set;
}

// A message on the effect; errors stay until the next render that succeeds.
void PostError(OfxImageEffectHandle handle, const std::string& text) {
  if (messagesV2) {
    messagesV2->setPersistentMessage(handle, kOfxMessageError, "", "%s", text.c_str());
  } else if (messagesV1) {
    messagesV1->message(handle, kOfxMessageError, "", "%s", text.c_str());
  }
}

void ClearError(OfxImageEffectHandle handle) {
  if (messagesV2) messagesV2->clearPersistentMessage(handle);
}

// A warning on the effect about the render that succeeded, until the next render; only where
// the application keeps persistent messages (a plain message would interrupt every render).
void PostWarning(OfxImageEffectHandle handle, const std::string& text) {
  if (messagesV2)
    messagesV2->setPersistentMessage(handle, kOfxMessageWarning, "", "%s", text.c_str());
}

// The chunks of a request on the application's threads: one chunk counter shared by all of
// them, so each chunk runs once whatever number of threads the application launches.
class HostThreads final : public ChunkThreads {
 public:
  void Run(int n, void (*chunk)(void* arg, int c), void* arg) override {
    struct Job {
      std::atomic<int> next{0};
      int n;
      void (*chunk)(void*, int);
      void* arg;
    } job{{0}, n, chunk, arg};
    auto body = [](unsigned int, unsigned int, void* p) {
      Job& j = *static_cast<Job*>(p);
      for (int c; (c = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) j.chunk(j.arg, c);
    };
    unsigned int cpus = 1;
    if (threads->multiThreadNumCPUs(&cpus) != kOfxStatOK || cpus == 0) cpus = 1;
    // No more threads than chunks, nor than a process can sensibly start, whatever the
    // application says it has: so the counter never passes n by more than the thread count.
    cpus = std::min({cpus, static_cast<unsigned>(n), static_cast<unsigned>(host::MaxThreads())});
    // Whatever the application could not start is run here.
    if (threads->multiThread(body, cpus, &job) != kOfxStatOK) body(0, 1, &job);
  }
};

// The application's abort flag, asked between the chunks of every parallel loop of a render
// (the tools' rows, the copies in and out), from whichever thread runs them; at most once a
// millisecond, so that an application whose call takes a lock is not asked from every thread at
// every row.
class HostAbort final : public CancelCheck {
 public:
  explicit HostAbort(OfxImageEffectHandle handle) : handle_(handle) {}
  bool Cancelled() override {
    if (aborted_.load(std::memory_order_relaxed)) return true;
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t due = nextPoll_.load(std::memory_order_relaxed);
    if (now < due || !nextPoll_.compare_exchange_strong(due, now + 1000)) return false;
    if (!effects->abort || effects->abort(handle_) == 0) return false;
    aborted_.store(true, std::memory_order_relaxed);
    return true;
  }

 private:
  OfxImageEffectHandle handle_;
  std::atomic<int64_t> nextPoll_{0};
  std::atomic<bool> aborted_{false};
};

// ---------------------------------------------------------------------------------------------
// Describing.

OfxStatus Describe(Effect& effect, OfxImageEffectHandle handle) {
  const EffectSpec& spec = effect.Spec();
  OfxPropertySetHandle p = EffectProps(handle);
  if (!p) return kOfxStatErrBadHandle;
  props->propSetString(p, kOfxPropLabel, 0, spec.label.c_str());
  props->propSetString(p, kOfxPropShortLabel, 0, spec.shortLabel.c_str());
  props->propSetString(p, kOfxPropLongLabel, 0, spec.label.c_str());
  props->propSetString(p, kOfxPropPluginDescription, 0, spec.description.c_str());
  props->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, spec.grouping.c_str());
  props->propSetInt(p, kOfxPropVersion, 0, KESTRIN_VERSION_MAJOR);
  props->propSetInt(p, kOfxPropVersion, 1, KESTRIN_VERSION_MINOR);
  const std::string version =
      std::to_string(KESTRIN_VERSION_MAJOR) + "." + std::to_string(KESTRIN_VERSION_MINOR);
  props->propSetString(p, kOfxPropVersionLabel, 0, version.c_str());
  std::vector<std::string> contexts{kOfxImageEffectContextGeneral};
  if (spec.HasFilterContext()) contexts.emplace_back(kOfxImageEffectContextFilter);
  SetStrings(p, kOfxImageEffectPropSupportedContexts, contexts);
  props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  props->propSetInt(p, kOfxImageEffectPluginPropSingleInstance, 0, 0);
  // A tool object takes one request at a time; each instance has its own.
  props->propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0,
                       kOfxImageEffectRenderInstanceSafe);
  // The tools need whole frames and spread their rows over threads themselves.
  props->propSetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
  props->propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 0);
  props->propSetInt(p, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
  props->propSetInt(p, kOfxImageEffectPropTemporalClipAccess, 0, 0);
  props->propSetInt(p, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
  props->propSetInt(p, kOfxImageEffectPropSupportsMultipleClipPARs, 0, 0);
  return kOfxStatOK;
}

void DefineClip(OfxImageEffectHandle handle, const std::string& name, const std::string& label,
                bool optional) {
  OfxPropertySetHandle c = nullptr;
  if (effects->clipDefine(handle, name.c_str(), &c) != kOfxStatOK || !c) return;
  props->propSetString(c, kOfxPropLabel, 0, label.c_str());
  props->propSetString(c, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  props->propSetInt(c, kOfxImageClipPropOptional, 0, optional ? 1 : 0);
  props->propSetInt(c, kOfxImageEffectPropSupportsTiles, 0, 0);
}

int DefaultButtonIndex(const front::InputInfo& info) {
  const auto& b = info.buttons;
  const auto it = std::find(b.begin(), b.end(), info.defaultButton);
  return it == b.end() ? 0 : static_cast<int>(it - b.begin());
}

// The slider's range: from the lower limit (or 0) to MaxScale, else the upper limit, else
// twice the default (at least 1), taking in the default wherever it lies.
std::pair<double, double> DisplayRange(const front::InputInfo& info) {
  const double d = info.defaultValue;
  double lo = info.min ? *info.min : std::min(0.0, d);
  double hi = info.maxScale ? *info.maxScale : info.max ? *info.max : std::max(1.0, 2.0 * d);
  return {std::min(lo, d), std::max(hi, d)};
}

void DefineParam(OfxParamSetHandle set, const ParamSpec& p) {
  const front::InputInfo* info = p.info;
  const char* type = kOfxParamTypeDouble;
  switch (p.kind) {
    case Kind::Label:
      type = kOfxParamTypeString;
      break;
    case Kind::Double:
    case Kind::Display:
      type = kOfxParamTypeDouble;
      break;
    case Kind::Integer:
      type = kOfxParamTypeInteger;
      break;
    case Kind::Boolean:
      type = kOfxParamTypeBoolean;
      break;
    case Kind::Choice:
      type = hostHasStrChoice ? kOfxParamTypeStrChoice : kOfxParamTypeChoice;
      break;
    case Kind::Group:
      type = kOfxParamTypeGroup;
      break;
  }
  OfxPropertySetHandle d = nullptr;
  if (params->paramDefine(set, type, p.name.c_str(), &d) != kOfxStatOK || !d) return;
  props->propSetString(d, kOfxPropLabel, 0, p.label.c_str());
  props->propSetString(d, kOfxParamPropScriptName, 0, p.scriptName.c_str());
  if (!p.parent.empty()) props->propSetString(d, kOfxParamPropParent, 0, p.parent.c_str());
  switch (p.kind) {
    case Kind::Label:
      props->propSetString(d, kOfxParamPropStringMode, 0, kOfxParamStringIsLabel);
      props->propSetString(d, kOfxParamPropDefault, 0, p.label.c_str());
      props->propSetInt(d, kOfxParamPropAnimates, 0, 0);
      props->propSetInt(d, kOfxParamPropPersistant, 0, 0);
      props->propSetInt(d, kOfxParamPropEvaluateOnChange, 0, 0);
      break;
    case Kind::Double: {
      // Limits first: setting them resets the display range.
      if (info->min) props->propSetDouble(d, kOfxParamPropMin, 0, *info->min);
      if (info->max) props->propSetDouble(d, kOfxParamPropMax, 0, *info->max);
      const auto [lo, hi] = DisplayRange(*info);
      props->propSetDouble(d, kOfxParamPropDisplayMin, 0, lo);
      props->propSetDouble(d, kOfxParamPropDisplayMax, 0, hi);
      props->propSetDouble(d, kOfxParamPropDefault, 0, info->defaultValue);
      props->propSetInt(d, kOfxParamPropAnimates, 0, 1);
      break;
    }
    case Kind::Integer: {
      if (info->min) props->propSetInt(d, kOfxParamPropMin, 0, static_cast<int>(*info->min));
      if (info->max) props->propSetInt(d, kOfxParamPropMax, 0, static_cast<int>(*info->max));
      const auto [lo, hi] = DisplayRange(*info);
      props->propSetInt(d, kOfxParamPropDisplayMin, 0, static_cast<int>(lo));
      props->propSetInt(d, kOfxParamPropDisplayMax, 0, static_cast<int>(hi));
      props->propSetInt(d, kOfxParamPropDefault, 0, static_cast<int>(info->defaultValue));
      props->propSetInt(d, kOfxParamPropAnimates, 0, 1);
      break;
    }
    case Kind::Boolean:
      props->propSetInt(d, kOfxParamPropDefault, 0, info->defaultValue != 0.0 ? 1 : 0);
      props->propSetInt(d, kOfxParamPropAnimates, 0, 0);
      break;
    case Kind::Choice:
      SetStrings(d, kOfxParamPropChoiceOption, info->buttons);
      if (hostHasStrChoice) {
        // The host saves the button text itself, so a saved script keeps its choice even
        // if the buttons are ever reordered.
        SetStrings(d, kOfxParamPropChoiceEnum, info->buttons);
        props->propSetString(d, kOfxParamPropDefault, 0, info->defaultButton.c_str());
      } else {
        props->propSetInt(d, kOfxParamPropDefault, 0, DefaultButtonIndex(*info));
      }
      props->propSetInt(d, kOfxParamPropAnimates, 0, 0);
      break;
    case Kind::Display:
      props->propSetDouble(d, kOfxParamPropDefault, 0, info->defaultValue);
      // Figures the tool computes: shown, never edited, saved or undone.
      props->propSetInt(d, kOfxParamPropEnabled, 0, 0);
      props->propSetInt(d, kOfxParamPropPersistant, 0, 0);
      props->propSetInt(d, kOfxParamPropEvaluateOnChange, 0, 0);
      props->propSetInt(d, kOfxParamPropCanUndo, 0, 0);
      props->propSetInt(d, kOfxParamPropAnimates, 0, 0);
      break;
    case Kind::Group:
      props->propSetInt(d, kOfxParamPropGroupOpen, 0, 1);
      break;
  }
}

OfxStatus DescribeInContext(Effect& effect, OfxImageEffectHandle handle,
                            OfxPropertySetHandle inArgs) {
  const EffectSpec& spec = effect.Spec();
  const bool filter = GetString(inArgs, kOfxImageEffectPropContext) == kOfxImageEffectContextFilter;
  // The filter context's one clip is mandatory there, whatever the tool says of its input.
  for (const ClipSpec& clip : spec.Clips(filter))
    DefineClip(handle, clip.name, clip.info->name, !filter && !clip.info->required);
  DefineClip(handle, kOfxImageEffectOutputClipName, "Output", false);

  OfxParamSetHandle set = nullptr;
  if (effects->getParamSet(handle, &set) != kOfxStatOK || !set) return kOfxStatErrBadHandle;
  for (const ParamSpec& p : spec.params) DefineParam(set, p);
  // What each input does, as its parameter's hint (front/tool_help.h).
  for (const ParamSpec& p : spec.params) {
    const std::string_view hint = front::InputHelpOf(spec.identifier, p.name);
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle d = nullptr;
    if (!hint.empty() && params->paramGetHandle(set, p.name.c_str(), &param, &d) == kOfxStatOK && d)
      props->propSetString(d, kOfxParamPropHint, 0, std::string(hint).c_str());
  }
  const auto& pages = spec.model->Op().Pages();
  const std::string page = pages.empty() ? "Settings" : pages.front();
  OfxPropertySetHandle d = nullptr;
  if (params->paramDefine(set, kOfxParamTypePage, page.c_str(), &d) == kOfxStatOK && d) {
    props->propSetString(d, kOfxPropLabel, 0, page.c_str());
    int n = 0;
    for (const ParamSpec& p : spec.params)
      if (p.kind != Kind::Group)
        props->propSetString(d, kOfxParamPropPageChild, n++, p.name.c_str());
  }
  return kOfxStatOK;
}

// ---------------------------------------------------------------------------------------------
// Instances.

struct Instance {
  Effect* effect;
  OfxImageEffectHandle handle;
  std::vector<ClipSpec> clips;
  std::vector<OfxImageClipHandle> clipHandles;
  OfxImageClipHandle output = nullptr;
  std::vector<OfxParamHandle> paramHandles;  // one per ParamSpec; null for groups and labels
  std::vector<bool> strChoice;               // the host stores that choice as its text
  std::unique_ptr<front::Tool> tool;         // renders
  std::unique_ptr<front::Tool> figures;      // computes the figures on the main thread
  bool figuresRefused = false;               // the figures show a refused value's error
  std::mutex checking;                       // for `checker`
  std::unique_ptr<front::Tool> checker;      // checks the values before an is-identity answer

  const EffectSpec& Spec() const { return effect->spec; }
};

Instance* InstanceOf(const void* handle) {
  void* data = nullptr;
  OfxPropertySetHandle p =
      EffectProps(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
  if (!p || props->propGetPointer(p, kOfxPropInstanceData, 0, &data) != kOfxStatOK) return nullptr;
  return static_cast<Instance*>(data);
}

using front::Quoted;

// The selected button text of a multi-button parameter at a time.
std::string ButtonAt(const Instance& inst, size_t i, OfxTime time) {
  const front::InputInfo& info = *inst.Spec().params[i].info;
  if (inst.strChoice[i]) {
    char* text = nullptr;
    if (params->paramGetValueAtTime(inst.paramHandles[i], time, &text) != kOfxStatOK || !text)
      throw Refused(Quoted(info.id) + ": the application gave no value");
    return text;
  }
  int index = 0;
  if (params->paramGetValueAtTime(inst.paramHandles[i], time, &index) != kOfxStatOK)
    throw Refused(Quoted(info.id) + ": the application gave no value");
  if (index < 0 || static_cast<size_t>(index) >= info.buttons.size())
    throw Refused(Quoted(info.id) + ": no button number " + std::to_string(index));
  return info.buttons[static_cast<size_t>(index)];
}

// Every parameter's value at `time` into `tool`, the tool's lengths in pixels multiplied by
// `lengthFactor`; what the front API refuses names its input.
void LoadParams(const Instance& inst, front::Tool& tool, OfxTime time, double lengthFactor = 1.0) {
  const auto& specs = inst.Spec().params;
  const auto& lengths = front::NotesOf(inst.Spec().identifier).pixelSizes.lengths;
  for (size_t i = 0; i < specs.size(); ++i) {
    const ParamSpec& p = specs[i];
    OfxParamHandle h = inst.paramHandles[i];
    const std::string& id = p.info ? p.info->id : p.name;
    switch (p.kind) {
      case Kind::Label:
      case Kind::Group:
      case Kind::Display:
        break;
      case Kind::Double: {
        double v = 0.0;
        if (params->paramGetValueAtTime(h, time, &v) != kOfxStatOK)
          throw Refused(Quoted(id) + ": the application gave no value");
        if (lengthFactor != 1.0 && std::find(lengths.begin(), lengths.end(), id) != lengths.end())
          v *= lengthFactor;
        tool.SetNumber(id, v);
        break;
      }
      case Kind::Integer:
      case Kind::Boolean: {
        int v = 0;
        if (params->paramGetValueAtTime(h, time, &v) != kOfxStatOK)
          throw Refused(Quoted(id) + ": the application gave no value");
        tool.SetNumber(id, v);
        break;
      }
      case Kind::Choice:
        tool.SetButton(id, ButtonAt(inst, i, time));
        break;
    }
  }
}

// The figures of FoCalc and ZRemapper for the current values, written into their display
// parameters where they differ. Only from create-instance and instance-changed, never render.
void UpdateFigures(Instance& inst, OfxTime time) {
  if (!inst.Spec().HasFigures()) return;
  if (!inst.figures) inst.figures = std::make_unique<front::Tool>(*inst.effect->entry.reg);
  front::RunResult result;
  const auto& specs = inst.Spec().params;
  try {
    inst.figures->Reset();
    LoadParams(inst, *inst.figures, time);
    result = inst.figures->Run();
  } catch (const std::exception& e) {
    // A refused value: the figures no longer belong to the values, so they are cleared (NaN)
    // and the refusal shows on the node until a valid value replaces it.
    inst.figures->Reset();
    for (size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].kind != Kind::Display) continue;
      double current = 0.0;
      params->paramGetValue(inst.paramHandles[i], &current);
      if (!std::isnan(current))
        params->paramSetValue(inst.paramHandles[i], std::numeric_limits<double>::quiet_NaN());
    }
    PostError(inst.handle, inst.Spec().label + ": " + e.what());
    inst.figuresRefused = true;
    return;
  }
  if (inst.figuresRefused) {
    inst.figuresRefused = false;
    ClearError(inst.handle);
  }
  for (const auto& [id, value] : result.shown) {
    for (size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].kind != Kind::Display || specs[i].name != id) continue;
      double current = 0.0;
      params->paramGetValue(inst.paramHandles[i], &current);
      // Compared as bits so that a NaN figure is written once, not on every change.
      if (std::memcmp(&current, &value, sizeof value) != 0)
        params->paramSetValue(inst.paramHandles[i], value);
    }
  }
}

OfxStatus CreateInstance(Effect& effect, OfxImageEffectHandle handle) {
  const EffectSpec& spec = effect.Spec();
  OfxPropertySetHandle p = EffectProps(handle);
  if (!p) return kOfxStatErrBadHandle;
  auto inst = std::make_unique<Instance>();
  inst->effect = &effect;
  inst->handle = handle;
  inst->clips =
      spec.Clips(GetString(p, kOfxImageEffectPropContext) == kOfxImageEffectContextFilter);
  for (const ClipSpec& clip : inst->clips) {
    OfxImageClipHandle c = nullptr;
    if (effects->clipGetHandle(handle, clip.name.c_str(), &c, nullptr) != kOfxStatOK)
      return kOfxStatFailed;
    inst->clipHandles.push_back(c);
  }
  if (effects->clipGetHandle(handle, kOfxImageEffectOutputClipName, &inst->output, nullptr) !=
      kOfxStatOK)
    return kOfxStatFailed;
  OfxParamSetHandle set = nullptr;
  if (effects->getParamSet(handle, &set) != kOfxStatOK) return kOfxStatFailed;
  for (const ParamSpec& s : spec.params) {
    OfxParamHandle h = nullptr;
    bool str = false;
    if (s.kind != Kind::Group && s.kind != Kind::Label) {
      OfxPropertySetHandle ps = nullptr;
      if (params->paramGetHandle(set, s.name.c_str(), &h, &ps) != kOfxStatOK) return kOfxStatFailed;
      if (s.kind == Kind::Choice) {
        // Read the way the application stores it: as its text or as an index, by its own word
        // where it gives one, else as it was defined. Read the wrong way, the application
        // would write a pointer into an int or the other way round.
        const std::string type = ps ? GetString(ps, kOfxParamPropType) : std::string();
        if (type == kOfxParamTypeStrChoice) {
          str = true;
        } else if (type == kOfxParamTypeChoice) {
          str = false;
        } else if (type.empty()) {
          str = hostHasStrChoice;
        } else {
          return kOfxStatFailed;
        }
      }
    }
    inst->paramHandles.push_back(h);
    inst->strChoice.push_back(str);
  }
  inst->tool = std::make_unique<front::Tool>(*effect.entry.reg);
  Instance* raw = inst.release();
  props->propSetPointer(p, kOfxPropInstanceData, 0, raw);
  UpdateFigures(*raw, 0.0);
  return kOfxStatOK;
}

OfxStatus DestroyInstance(const void* handle) {
  Instance* inst = InstanceOf(handle);
  if (!inst) return kOfxStatErrBadHandle;
  props->propSetPointer(EffectProps(inst->handle), kOfxPropInstanceData, 0, nullptr);
  delete inst;
  return kOfxStatOK;
}

OfxStatus InstanceChanged(Instance& inst, OfxPropertySetHandle inArgs) {
  // The figures' own writes come back as plug-in edits of parameters; answering them would
  // recurse. Clip changes after a project load may carry that reason too, and are taken.
  const std::string type = GetString(inArgs, kOfxPropType);
  const std::string reason = GetString(inArgs, kOfxPropChangeReason);
  if (type == kOfxTypeParameter && reason == kOfxChangePluginEdited) return kOfxStatOK;
  UpdateFigures(inst, GetDouble(inArgs, kOfxPropTime));
  return kOfxStatOK;
}

bool Connected(OfxImageClipHandle clip) {
  OfxPropertySetHandle p = nullptr;
  if (effects->clipGetPropertySet(clip, &p) != kOfxStatOK || !p) return false;
  return GetInt(p, kOfxImageClipPropConnected) != 0;
}

// The clip of the image a pass-through tool hands on at `time`, or -1.
int PassedClip(const Instance& inst, OfxTime time) {
  const EffectSpec& spec = inst.Spec();
  if (!spec.passThrough) return -1;
  std::string button;
  if (spec.passSelector) {
    for (size_t i = 0; i < spec.params.size(); ++i)
      if (spec.params[i].info == spec.passSelector) button = ButtonAt(inst, i, time);
  }
  const front::InputInfo* passed = spec.PassedImage(button);
  for (size_t i = 0; i < inst.clips.size(); ++i)
    if (inst.clips[i].info == passed) return static_cast<int>(i);
  return -1;
}

int MainClip(const Instance& inst) {
  for (size_t i = 0; i < inst.clips.size(); ++i)
    if (inst.clips[i].main) return static_cast<int>(i);
  return -1;
}

// Whether every parameter's value at `time` is one the tool takes.
bool ValuesTaken(Instance& inst, OfxTime time) {
  std::lock_guard lock(inst.checking);
  if (!inst.checker) inst.checker = std::make_unique<front::Tool>(*inst.effect->entry.reg);
  inst.checker->Reset();
  try {
    LoadParams(inst, *inst.checker, time);
  } catch (const Refused&) {
    inst.checker->Reset();
    return false;
  }
  inst.checker->Reset();
  return true;
}

OfxStatus IsIdentity(Instance& inst, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  const OfxTime time = GetDouble(inArgs, kOfxPropTime);
  // A refused value is no identity: the render follows and fails with its message.
  if (!inst.Spec().passThrough || !ValuesTaken(inst, time)) return kOfxStatReplyDefault;
  const int c = PassedClip(inst, time);
  if (c < 0 || !Connected(inst.clipHandles[c])) return kOfxStatReplyDefault;
  props->propSetString(outArgs, kOfxPropName, 0, inst.clips[c].name.c_str());
  props->propSetDouble(outArgs, kOfxPropTime, 0, time);
  ClearError(inst.handle);  // no render follows to clear what an earlier one posted
  return kOfxStatOK;
}

// ---------------------------------------------------------------------------------------------
// Windows. Every image is placed by its region of definition, in the pixel coordinates of the
// render; the tool works in the window its rule gives (front/windows.h), each placed input
// padded with zero or cropped to it, and each input it reads whole at its own region.

using front::Box;

// Pixel coordinates at a render scale, for a pixel aspect ratio: canonical x = pixel x times
// the aspect ratio over the scale, canonical y = pixel y over the scale.
struct PixelSpace {
  double sx = 1.0, sy = 1.0, par = 1.0;

  // Every pixel the rectangle touches; an edge a rounding error moved stays a pixel edge.
  Box ToPixels(const OfxRectD& r) const {
    auto lo = [](double v) {
      return static_cast<int>(std::clamp(std::floor(v + 1e-6), -1e9, 1e9));
    };
    auto hi = [](double v) { return static_cast<int>(std::clamp(std::ceil(v - 1e-6), -1e9, 1e9)); };
    return {lo(r.x1 * sx / par), lo(r.y1 * sy), hi(r.x2 * sx / par), hi(r.y2 * sy)};
  }
  OfxRectD ToCanonical(const Box& b) const {
    return {b.x0 * par / sx, b.y0 / sy, b.x1 * par / sx, b.y1 / sy};
  }
};

// The render scale of an action's arguments (1 where missing or not a positive number).
OfxPointD RenderScale(OfxPropertySetHandle inArgs) {
  double s[2] = {1.0, 1.0};
  if (props->propGetDoubleN(inArgs, kOfxImageEffectPropRenderScale, 2, s) != kOfxStatOK ||
      !(s[0] > 0.0) || !(s[1] > 0.0) || !std::isfinite(s[0]) || !std::isfinite(s[1]))
    return {1.0, 1.0};
  return {s[0], s[1]};
}

PixelSpace SpaceOf(const Instance& inst, OfxPropertySetHandle inArgs) {
  const OfxPointD s = RenderScale(inArgs);
  PixelSpace space{s.x, s.y, 1.0};
  // One pixel aspect ratio for every clip (the effect does not take several).
  const int main = MainClip(inst);
  OfxPropertySetHandle p = nullptr;
  if (main >= 0 && effects->clipGetPropertySet(inst.clipHandles[main], &p) == kOfxStatOK && p) {
    const double par = GetDouble(p, kOfxImagePropPixelAspectRatio, 1.0);
    if (par > 0.0 && std::isfinite(par)) space.par = par;
  }
  return space;
}

// The input whose window the output takes: the one a pass-through tool hands on, else the
// main input; -1 for none.
int ModelClip(const Instance& inst, OfxTime time) {
  return inst.Spec().passSelector ? PassedClip(inst, time) : MainClip(inst);
}

bool Placed(const Instance& inst, size_t clip) {
  return front::IsPlaced(inst.Spec().identifier, inst.clips[clip].info->id);
}

// The window the tool works in, from the data windows of the clips (none for a clip with no
// image) by the tool's rule; none without the model clip's.
std::optional<Box> WorkWindow(const Instance& inst, int model,
                              const std::vector<std::optional<Box>>& windows) {
  if (model < 0 || !windows[static_cast<size_t>(model)]) return std::nullopt;
  const Box& main = *windows[static_cast<size_t>(model)];
  std::vector<Box> others;
  for (size_t i = 0; i < windows.size(); ++i)
    if (static_cast<int>(i) != model && windows[i] && Placed(inst, i))
      others.push_back(*windows[i]);
  // An application's clips share one frame: no display window of their own to choose.
  return front::WorkWindow(front::WindowRuleOf(inst.Spec().identifier), main, others, main);
}

// Each connected clip's region of definition at `time`, in the pixels of `space`.
std::vector<std::optional<Box>> ClipWindows(const Instance& inst, OfxTime time,
                                            const PixelSpace& space) {
  std::vector<std::optional<Box>> windows(inst.clips.size());
  for (size_t i = 0; i < inst.clips.size(); ++i) {
    OfxRectD rod{};
    if (Connected(inst.clipHandles[i]) &&
        effects->clipGetRegionOfDefinition(inst.clipHandles[i], time, &rod) == kOfxStatOK)
      windows[i] = space.ToPixels(rod);
  }
  return windows;
}

void SetRect(OfxPropertySetHandle set, const std::string& name, const OfxRectD& r, bool& any) {
  const double v[4] = {r.x1, r.y1, r.x2, r.y2};
  any |= props->propSetDoubleN(set, name.c_str(), 4, v) == kOfxStatOK;
}

// The output is defined over the work window.
OfxStatus RegionOfDefinition(Instance& inst, OfxPropertySetHandle inArgs,
                             OfxPropertySetHandle outArgs) {
  const OfxTime time = GetDouble(inArgs, kOfxPropTime);
  const PixelSpace space = SpaceOf(inst, inArgs);
  const std::optional<Box> work =
      WorkWindow(inst, ModelClip(inst, time), ClipWindows(inst, time, space));
  if (!work) return kOfxStatReplyDefault;
  bool set = false;
  SetRect(outArgs, kOfxImageEffectPropRegionOfDefinition, space.ToCanonical(*work), set);
  return set ? kOfxStatOK : kOfxStatReplyDefault;
}

// Float RGBA on every clip, so that the application converts each image once, before the
// render; the output premultiplied as the main input is (the tools keep its alpha's meaning,
// and none writes an alpha of 1 throughout, so none is declared opaque).
OfxStatus ClipPreferences(Instance& inst, OfxPropertySetHandle outArgs) {
  auto prefer = [&](const std::string& clip) {
    props->propSetString(outArgs, (kOfxImageClipPropComponents_ + clip).c_str(), 0,
                         kOfxImageComponentRGBA);
    props->propSetString(outArgs, (kOfxImageClipPropDepth_ + clip).c_str(), 0, kOfxBitDepthFloat);
  };
  for (const ClipSpec& clip : inst.clips) prefer(clip.name);
  prefer(kOfxImageEffectOutputClipName);
  const int main = MainClip(inst);
  OfxPropertySetHandle p = nullptr;
  if (main >= 0 && Connected(inst.clipHandles[main]) &&
      effects->clipGetPropertySet(inst.clipHandles[main], &p) == kOfxStatOK && p) {
    const std::string premultiplied = GetString(p, kOfxImageEffectPropPreMultiplication);
    if (premultiplied == kOfxImageOpaque || premultiplied == kOfxImagePreMultiplied ||
        premultiplied == kOfxImageUnPreMultiplied)
      props->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, premultiplied.c_str());
  }
  return kOfxStatOK;
}

// Each placed input over the whole work window, whatever the window to render (the tools
// read their inputs at positions the output window does not bound, and a render makes the
// whole window before it copies out what was asked); each input read whole, whole.
OfxStatus RegionsOfInterest(Instance& inst, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs) {
  const OfxTime time = GetDouble(inArgs, kOfxPropTime);
  const PixelSpace space = SpaceOf(inst, inArgs);
  const std::vector<std::optional<Box>> windows = ClipWindows(inst, time, space);
  const std::optional<Box> work = WorkWindow(inst, ModelClip(inst, time), windows);
  bool any = false;
  for (size_t i = 0; i < inst.clips.size(); ++i) {
    if (!windows[i]) continue;
    const Box& region = Placed(inst, i) && work ? *work : *windows[i];
    SetRect(outArgs, kOfxImageClipPropRoI_ + inst.clips[i].name, space.ToCanonical(region), any);
  }
  return any ? kOfxStatOK : kOfxStatReplyDefault;
}

// A fetched image, released when it goes.
class FetchedImage {
 public:
  FetchedImage(OfxImageClipHandle clip, OfxTime time) {
    if (effects->clipGetImage(clip, time, nullptr, &handle_) != kOfxStatOK) handle_ = nullptr;
  }
  FetchedImage(const FetchedImage&) = delete;
  FetchedImage& operator=(const FetchedImage&) = delete;
  ~FetchedImage() {
    if (handle_) effects->clipReleaseImage(handle_);
  }
  explicit operator bool() const { return handle_ != nullptr; }

  // Its pixels, checked to be float RGBA rows the host can address; Refused naming `clip`.
  OfxPixels Pixels(const std::string& clip) const {
    const std::string what = Quoted(clip) + ": ";
    if (GetString(handle_, kOfxImageEffectPropPixelDepth) != kOfxBitDepthFloat ||
        GetString(handle_, kOfxImageEffectPropComponents) != kOfxImageComponentRGBA)
      throw Refused(what + "the application gave an image that is not float RGBA");
    OfxPixels px;
    void* data = nullptr;
    int b[4] = {0, 0, 0, 0};
    int rowBytes = 0;
    props->propGetPointer(handle_, kOfxImagePropData, 0, &data);
    props->propGetIntN(handle_, kOfxImagePropBounds, 4, b);
    props->propGetInt(handle_, kOfxImagePropRowBytes, 0, &rowBytes);
    const int64_t w = int64_t{b[2]} - b[0], h = int64_t{b[3]} - b[1];
    if (w < 0 || h < 0 || w > INT32_MAX / 16 || (w * h > 0 && !data) ||
        (h > 1 && std::abs(int64_t{rowBytes}) < 16 * w))
      throw Refused(what + "the application gave an image whose bounds or rows do not add up");
    px.data = static_cast<char*>(data);
    px.bounds = {b[0], b[1], b[2], b[3]};
    px.rowBytes = rowBytes;
    return px;
  }

  // Its data window, the image's region of definition; its bounds where the application gives
  // none that holds them.
  Box Window(const OfxPixels& px) const {
    int r[4] = {0, 0, 0, 0};
    const Box bounds{px.bounds.x1, px.bounds.y1, px.bounds.x2, px.bounds.y2};
    if (props->propGetIntN(handle_, kOfxImagePropRegionOfDefinition, 4, r) != kOfxStatOK)
      return bounds;
    const Box rod{r[0], r[1], r[2], r[3]};
    return bounds.Empty() || front::Intersection(rod, bounds) == bounds ? rod : bounds;
  }

 private:
  OfxPropertySetHandle handle_ = nullptr;
};

// How a render scale reaches a tool: the factor of its lengths in pixels, or, where the tool
// has something in pixels that no value can follow, a factor of 1 and the message saying so.
struct Scaling {
  double factor = 1.0;
  std::string unfollowed;
};

Scaling ScalingOf(const Instance& inst, OfxPropertySetHandle inArgs, OfxTime time) {
  const OfxPointD scale2 = RenderScale(inArgs);
  const double s[2] = {scale2.x, scale2.y};
  const front::PixelSizes& sizes = front::NotesOf(inst.Spec().identifier).pixelSizes;
  if ((s[0] == 1.0 && s[1] == 1.0) || !sizes.Any()) return {};
  char scale[64];
  if (s[0] == s[1]) {
    std::snprintf(scale, sizeof scale, "%g", s[0]);
  } else {
    std::snprintf(scale, sizeof scale, "%g by %g", s[0], s[1]);
  }
  auto say = [&](const std::string& what) {
    return Scaling{1.0, inst.Spec().label + ": " + what + "; at the render scale " + scale +
                            " it renders with its full-size values"};
  };
  const auto& specs = inst.Spec().params;
  for (const front::PixelSizes::Fixed& f : sizes.fixed) {
    bool on = f.when.empty();
    for (size_t i = 0; i < specs.size() && !on; ++i) {
      if (!specs[i].info || specs[i].info->id != f.when) continue;
      int v = 0;
      on = params->paramGetValueAtTime(inst.paramHandles[i], time, &v) == kOfxStatOK && v != 0;
    }
    if (on) return say(std::string(f.what));
  }
  if (sizes.lengths.empty()) return {};
  if (s[0] != s[1]) return say("its lengths in pixels are one length across and up");
  return {s[0], {}};
}

OfxStatus Render(Instance& inst, OfxPropertySetHandle inArgs) {
  const OfxTime time = GetDouble(inArgs, kOfxPropTime);
  int window[4] = {0, 0, 0, 0};
  props->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, window);
  front::Tool& tool = *inst.tool;
  std::vector<std::string> warnings;
  // Every parallel loop of the render on the application's threads, unless this render is on
  // one of them already, and each asking the application's abort flag.
  HostThreads hostThreads;
  std::optional<UseChunkThreads> use;
  if (threads && !threads->multiThreadIsSpawnedThread()) use.emplace(&hostThreads);
  HostAbort abort(inst.handle);
  std::optional<UseCancelCheck> cancel(&abort);
  try {
    tool.Reset();
    const Scaling scaling = ScalingOf(inst, inArgs, time);
    if (!scaling.unfollowed.empty()) warnings.push_back(scaling.unfollowed);
    LoadParams(inst, tool, time, scaling.factor);
    // Each connected input as a host image of its window; the application's images are
    // released as soon as they are copied.
    struct Given {
      front::ImageRef image;
      Box held, window;  // the pixels the application gave, and the image's data window
    };
    std::vector<std::optional<Given>> given(inst.clips.size());
    std::vector<std::optional<Box>> windows(inst.clips.size());
    for (size_t i = 0; i < inst.clips.size(); ++i) {
      if (!Connected(inst.clipHandles[i])) continue;
      FetchedImage image(inst.clipHandles[i], time);
      if (!image) continue;  // no image at this time: as if unconnected
      const OfxPixels px = image.Pixels(inst.clips[i].name);
      given[i] = Given{ToHostImage(px),
                       {px.bounds.x1, px.bounds.y1, px.bounds.x2, px.bounds.y2},
                       image.Window(px)};
      windows[i] = given[i]->window;
    }
    // Placed in the work window, zero where they hold no pixels of it; the inputs read whole
    // at their own windows. Without the model input the tool gets each image as it came.
    const std::optional<Box> work = WorkWindow(inst, ModelClip(inst, time), windows);
    for (size_t i = 0; i < inst.clips.size(); ++i) {
      if (!given[i]) continue;
      Given& g = *given[i];
      const Box to = !work ? g.held : Placed(inst, i) ? *work : g.window;
      tool.SetImage(inst.clips[i].info->id, front::Placed(g.image, g.held, to));
      g.image = front::ImageRef();
    }
    const front::RunResult result = tool.Run();
    // A frame made whole is copied out whole: the output is either untouched or the render's.
    cancel.reset();
    // The output covers the work window.
    const OfxPointI origin = work ? OfxPointI{work->x0, work->y0} : OfxPointI{0, 0};
    FetchedImage out(inst.output, time);
    if (!out) throw Refused("\"Output\": the application gave no output image");
    const OfxPixels px = out.Pixels(kOfxImageEffectOutputClipName);
    tool.Reset();  // the inputs go back to the pool before the copy out
    FromHostImage(result.output.get(), origin, px, {window[0], window[1], window[2], window[3]});
  } catch (const Refused& e) {
    tool.Reset();
    PostError(inst.handle, inst.Spec().label + ": " + e.what());
    return kOfxStatFailed;
  } catch (const host::Cancelled&) {
    // The application asked for it: the output image is untouched, and nothing is said.
    tool.Reset();
    return kOfxStatFailed;
  } catch (const std::bad_alloc&) {
    tool.Reset();
    PostError(inst.handle, inst.Spec().label + ": out of memory");
    return kOfxStatErrMemory;
  }
  if (warnings.empty()) {
    ClearError(inst.handle);
  } else {
    std::string text = warnings.front();
    for (size_t i = 1; i < warnings.size(); ++i) text += "\n" + warnings[i];
    PostWarning(inst.handle, text);
  }
  return kOfxStatOK;
}

// ---------------------------------------------------------------------------------------------
// Entry.

template <class Suite>
const Suite* Fetch(const char* name, int version) {
  return static_cast<const Suite*>(host->fetchSuite(host->host, name, version));
}

// Every suite forgotten: the actions refuse to run until a load succeeds.
void ForgetSuites() {
  props = nullptr;
  effects = nullptr;
  params = nullptr;
  messagesV2 = messagesV1 = nullptr;
  threads = nullptr;
  hostHasStrChoice = false;
}

// Whether a suite of the application has every member the face calls; one that lacks any is
// taken as no suite at all.
bool Whole(const OfxPropertySuiteV1* s) {
  return s && s->propSetPointer && s->propSetString && s->propSetDouble && s->propSetInt &&
         s->propSetDoubleN && s->propGetPointer && s->propGetString && s->propGetDouble &&
         s->propGetInt && s->propGetIntN;
}
bool Whole(const OfxImageEffectSuiteV1* s) {
  return s && s->getPropertySet && s->getParamSet && s->clipDefine && s->clipGetHandle &&
         s->clipGetPropertySet && s->clipGetImage && s->clipReleaseImage &&
         s->clipGetRegionOfDefinition;
}
bool Whole(const OfxParameterSuiteV1* s) {
  return s && s->paramDefine && s->paramGetHandle && s->paramGetValue && s->paramGetValueAtTime &&
         s->paramSetValue;
}
bool Whole(const OfxMessageSuiteV2* s) {
  return s && s->message && s->setPersistentMessage && s->clearPersistentMessage;
}

OfxStatus Load() {
  // Effects of one binary share the suites: the first load fetches them, the rest keep them.
  if (loads > 0) return ++loads, kOfxStatOK;
  ForgetSuites();
  if (!host || !host->fetchSuite) return kOfxStatErrMissingHostFeature;
  const auto* p = Fetch<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
  const auto* e = Fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
  const auto* q = Fetch<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
  if (!Whole(p) || !Whole(e) || !Whole(q)) return kOfxStatErrMissingHostFeature;
  const auto* m2 = Fetch<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
  if (!Whole(m2)) m2 = nullptr;
  const auto* m1 = m2 ? nullptr : Fetch<OfxMessageSuiteV2>(kOfxMessageSuite, 1);
  if (m1 && !m1->message) m1 = nullptr;
  const auto* t = Fetch<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
  if (t && (!t->multiThread || !t->multiThreadNumCPUs || !t->multiThreadIsSpawnedThread))
    t = nullptr;
  props = p;
  effects = e;
  params = q;
  messagesV2 = m2;
  messagesV1 = m1;
  threads = t;
  hostHasStrChoice = host->host && GetInt(host->host, kOfxParamHostPropSupportsStrChoice) != 0;
  ++loads;
  return kOfxStatOK;
}

OfxStatus Unload() {
  if (loads > 0 && --loads == 0) ForgetSuites();
  return kOfxStatOK;
}

OfxStatus MainEntry(int index, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  auto& all = Effects();
  if (index < 0 || static_cast<size_t>(index) >= all.size() || !action) return kOfxStatErrUnknown;
  Effect& effect = *all[static_cast<size_t>(index)];
  const std::string a = action;
  auto effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  try {
    if (a == kOfxActionLoad) return Load();
    if (a == kOfxActionUnload) return Unload();
    if (!props) return kOfxStatErrFatal;  // nothing before load
    if (a == kOfxActionDescribe) return Describe(effect, effectHandle);
    if (a == kOfxImageEffectActionDescribeInContext)
      return DescribeInContext(effect, effectHandle, inArgs);
    if (a == kOfxActionCreateInstance) return CreateInstance(effect, effectHandle);
    if (a == kOfxActionDestroyInstance) return DestroyInstance(handle);
    Instance* inst = InstanceOf(handle);
    if (!inst) return kOfxStatReplyDefault;
    if (a == kOfxActionInstanceChanged) return InstanceChanged(*inst, inArgs);
    if (a == kOfxImageEffectActionIsIdentity) return IsIdentity(*inst, inArgs, outArgs);
    if (a == kOfxImageEffectActionGetRegionOfDefinition)
      return RegionOfDefinition(*inst, inArgs, outArgs);
    if (a == kOfxImageEffectActionGetRegionsOfInterest)
      return RegionsOfInterest(*inst, inArgs, outArgs);
    if (a == kOfxImageEffectActionRender) return Render(*inst, inArgs);
    if (a == kOfxImageEffectActionGetClipPreferences) return ClipPreferences(*inst, outArgs);
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (const std::exception& e) {
    if (Instance* inst = a == kOfxActionDescribe ? nullptr : InstanceOf(handle))
      PostError(inst->handle, e.what());
    return kOfxStatFailed;
  }
  return kOfxStatReplyDefault;
}

template <int N>
OfxStatus Entry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                OfxPropertySetHandle outArgs) {
  return MainEntry(N, action, handle, inArgs, outArgs);
}

// The entry points carry no context, so each effect gets its own.
template <int... I>
constexpr std::array<OfxPluginEntryPoint*, sizeof...(I)> MakeEntries(
    std::integer_sequence<int, I...>) {
  return {&Entry<I>...};
}
constexpr auto kEntries = MakeEntries(std::make_integer_sequence<int, kMaxEffects>());

void SetHost(OfxHost* h) {
  host = h;
}

std::vector<std::unique_ptr<Effect>>& Effects() {
  static std::vector<std::unique_ptr<Effect>> all = [] {
    std::vector<std::unique_ptr<Effect>> v;
    for (const front::ToolEntry& entry : front::Catalogue()) {
      if (v.size() == kMaxEffects) break;
      auto e = std::make_unique<Effect>();
      e->entry = entry;
      e->plugin.pluginApi = kOfxImageEffectPluginApi;
      e->plugin.apiVersion = kOfxImageEffectPluginApiVersion;
      e->plugin.pluginIdentifier = e->entry.registryId.c_str();
      e->plugin.pluginVersionMajor = KESTRIN_VERSION_MAJOR;
      e->plugin.pluginVersionMinor = KESTRIN_VERSION_MINOR;
      e->plugin.setHost = &SetHost;
      e->plugin.mainEntry = kEntries[v.size()];
      v.push_back(std::move(e));
    }
    return v;
  }();
  return all;
}

}  // namespace
}  // namespace kestrin::ofx

extern "C" {

__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
  try {
    return static_cast<int>(kestrin::ofx::Effects().size());
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
  try {
    auto& all = kestrin::ofx::Effects();
    if (nth < 0 || static_cast<size_t>(nth) >= all.size()) return nullptr;
    return &all[static_cast<size_t>(nth)]->plugin;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
