#include "cli/commands.h"

#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/describe.h"
#include "cli/graph.h"
#include "cli/output_view.h"
#include "cli/run_notes.h"
#include "cli/sequence.h"
#include "cli/tasks.h"
#include "files/init.h"
#include "files/temporaries.h"
#include "front/tool_help.h"
#include "front/tool_notes.h"
#include "host/cores.h"
#include "host/front.h"

namespace kestrin::cli {

using host::Registry;
using host::UsableCores;

namespace {

using front::Quoted;

std::string Limits(const front::InputInfo& in) {
  std::string s;
  if (in.min || in.max) {
    s = (in.min ? front::FormatNumber(*in.min) : "") + ".." +
        (in.max ? front::FormatNumber(*in.max) : "");
  }
  if (in.maxScale)
    s += (s.empty() ? "" : " ") + std::string("scale ") + front::FormatNumber(*in.maxScale);
  if (in.integer) s += (s.empty() ? "" : " ") + std::string("integer");
  return s;
}

std::string Extra(const front::InputInfo& in, const std::string& registryId) {
  if (in.shape == front::Shape::MultiButton) {
    std::string s;
    for (const std::string& b : in.buttons) s += (s.empty() ? "" : "|") + b;
    return s;
  }
  if (in.IsImage()) {
    std::string s = in.mainLink ? "link " + std::to_string(in.mainLink) : "control";
    s += in.required ? ", required" : ", optional";
    const std::string pass = front::ExpectedPass(registryId, in.id);
    const front::InputNote* note = front::NoteOf(registryId, in.id);
    const std::string names =
        note && !note->pass.empty() ? files::PassNamesText(std::string(note->pass)) : "";
    return s + (pass.empty() ? "" : "; " + pass) +
           (names.empty() ? "" : "; PATH:" + std::string(note->pass) + " finds " + names);
  }
  return "";
}

// A failure of one task, kept to report the first in frame order. A failure outside any task
// (a worker that could not make its tool object) has the index kNoTask.
struct Failure {
  size_t index;
  ExitReason reason;
};
constexpr size_t kNoTask = static_cast<size_t>(-1);

using Reading = std::map<std::string, ReadOptions>;  // by image input id

// Image inputs in different frames or of different pixel aspects (front/windows.h) are seldom
// what was meant: the command says so once per run, and --strict refuses the run.
void CheckFrames(const front::Tool& tool, const std::string& model,
                 const std::map<std::string, front::GivenFrame>& frames, bool strict,
                 std::atomic<bool>& warned) {
  for (const std::string& m : front::FrameMismatches(tool.Op().Reg()->ID().str(), model, frames)) {
    if (strict) throw front::Refused(m + " (--strict)");
    if (!warned.exchange(true))
      std::cerr << "kestrin: warning: " << m << " (--strict refuses the run)\n";
  }
}

// A task's image files as read, by input id.
using ReadImages = std::map<std::string, FileImage>;

// An image a step keeps in memory for later ones, with the record of the float file it stands
// for: a chain runs as its steps would one by one with float files between them.
struct Held {
  front::ImageRef image;
  FileRecord record;
};
using HeldImages = std::map<std::string, Held>;  // by name

// The file a task gives an image input.
std::string FileOf(const Task& t, const std::string& id) {
  for (const Assignment& a : t.assignments)
    if (a.image && a.id == id) return a.value;
  return "";
}

// Gives the tool a task's values, and returns its images by input id: its files, read already
// in the order of the task's image inputs, and the in-memory images of earlier steps it takes,
// with the channels it picks and the record of the file each stands for.
ReadImages GiveInputs(front::Tool& tool, const Task& t, const HeldImages& held,
                      std::vector<FileImage>& read) {
  ReadImages given;
  size_t next = 0;
  for (const Assignment& a : t.assignments) {
    if (InMemory(a)) {
      const std::string name = *MemoryName(a.value);
      const Held& h = held.at(name);
      given[a.id] = {files::PickChannels(h.image, MemoryChannels(a.value), "@" + name), h.record};
    } else if (a.image) {
      given[a.id] = std::move(read.at(next++));
    } else {
      tool.SetText(a.id, a.value);
    }
  }
  return given;
}

// The image files of a frame's steps, by step in the order of each task's image inputs. A
// file's reading spreads over the cores only in part (its blocks decode on OpenEXR's pool, the
// rest runs on the reading thread), so the files of a step are read at once (a tool of two
// inputs read one after the other took about twice the time of one), and those of a chain's
// later steps on a thread of their own while the first step reads and runs. A failure is
// reported for the first failing input in step and task order, whichever read failed first.
class FrameFiles {
 public:
  FrameFiles(const std::vector<Task>& frame, const std::vector<const Reading*>& reading)
      : byStep_(frame.size()) {
    for (size_t s = 0; s < frame.size(); ++s)
      for (const Assignment& a : frame[s].assignments)
        if (a.image && !InMemory(a)) images_.push_back({s, &a, reading[s]});
    read_.resize(images_.size());
    failed_.resize(images_.size());
    size_t first = 0;
    while (first < images_.size() && images_[first].step == 0) ++first;
    // Under an address-space limit every thread's stack counts: read there, one step after
    // the other.
    if (first < images_.size() && files::ThreadsInAddressSpace() > 0) {
      Read(first, images_.size());
    } else if (first < images_.size()) {
      try {
        later_ = std::async(std::launch::async, [this, first] { Read(first, images_.size()); });
      } catch (const std::system_error&) {
        Read(first, images_.size());  // no thread to spare: read here, before the first step
      }
    }
    Read(0, first);
  }
  ~FrameFiles() {
    if (later_.valid()) later_.wait();
  }

  // The files of step `s`, once read; throws the failure of the first of them that failed.
  std::vector<FileImage>& Of(size_t s) {
    if (s > 0 && later_.valid()) later_.get();
    for (size_t i = 0; i < images_.size(); ++i) {
      if (images_[i].step != s) continue;
      if (failed_[i]) {
        try {
          std::rethrow_exception(failed_[i]);
        } catch (const FileError& e) {
          throw FileError("\"" + images_[i].input->id + "\": " + e.what());
        }
      }
      byStep_[s].push_back(std::move(read_[i]));
    }
    return byStep_[s];
  }

 private:
  struct Image {
    size_t step;
    const Assignment* input;
    const Reading* reading;
  };
  void Read(size_t begin, size_t end) {
    host::ForEachChunk(static_cast<int>(end - begin), [&](int k) {
      const size_t i = begin + static_cast<size_t>(k);
      try {
        read_[i] = ReadImage(images_[i].input->value, images_[i].reading->at(images_[i].input->id));
      } catch (...) {
        failed_[i] = std::current_exception();
      }
    });
  }

  std::vector<Image> images_;
  std::vector<FileImage> read_;
  std::vector<std::exception_ptr> failed_;
  std::vector<std::vector<FileImage>> byStep_;
  std::future<void> later_;
};

// The image input whose file the output is written like (front/tool_notes.h), and whose data
// and display windows the tool's work window comes from; "" for none.
std::string ModelInput(const front::Tool& tool, const Task& t) {
  const std::string registryId = tool.Op().Reg()->ID().str();
  const std::string_view selector = front::NotesOf(registryId).passThrough.selector;
  std::string button;
  if (!selector.empty()) {
    button = tool.Find(selector).defaultButton;
    for (const Assignment& a : t.assignments)
      if (a.id == selector) button = a.value;
  }
  return front::OutputModel(registryId, tool.Inputs(), button);
}

// The window a task's tool works in (front/windows.h), from the files' records: by the tool's
// rule or --window, from the model input's windows and the other placed inputs'; none without
// a model file to place the others by. Refused when larger than an image read may be.
std::optional<front::Box> WorkWindowOf(const front::Tool& tool, const std::string& model,
                                       const ReadImages& given, const RunOptions& o,
                                       const Reading& reading) {
  const auto m = given.find(model);
  if (m == given.end()) return std::nullopt;
  const std::string registryId = tool.Op().Reg()->ID().str();
  std::vector<front::Box> others;
  for (const auto& [id, image] : given)
    if (id != model && front::IsPlaced(registryId, id)) others.push_back(image.record.dataWindow);
  const FileRecord& r = m->second.record;
  const front::WindowRule rule = front::WindowRuleOf(registryId, o.window);
  const front::Box work = front::WorkWindow(rule, r.dataWindow, others, r.displayWindow);
  const std::string name = registryId.substr(registryId.find('.') + 1) + ": the " +
                           std::string(front::WindowRuleName(rule)) + " window, " +
                           front::Describe(work) + ",";
  const long long maxPixels = o.limits.maxPixels;
  if (work.Width() > 0 && work.Height() > maxPixels / work.Width())
    throw front::Refused(name + " holds more than " + std::to_string(maxPixels) +
                         " pixels (--max-pixels)");
  // Each placed input and the output in that window at once, beside what was read.
  const long long bound = reading.at(model).limits.maxBytes;
  const long long bytes = work.Width() * work.Height() * files::kHostPixelBytes *
                          static_cast<long long>(others.size() + 2);
  if (bound > 0 && bytes > bound)
    throw front::Refused(name + " takes " + FormatBytes(bytes) +
                         " for the inputs placed in it and the output, more than the memory "
                         "bound of " +
                         FormatBytes(bound) + " (--max-memory)");
  return work;
}

// An input image placed by its data window into the work window, padded with zero and cropped
// (front/windows.h); inputs the tool reads whole, and every input when there is no work
// window, as they were read. The one place the command places an image.
front::ImageRef PlaceInput(const front::Tool& tool, const std::string& id, FileImage& read,
                           const std::optional<front::Box>& work) {
  if (!work || !front::IsPlaced(tool.Op().Reg()->ID().str(), id)) return std::move(read.image);
  return front::Placed(read.image, read.record.dataWindow, *work);
}

// The record the output is written like: its model input's, its data window the work window,
// without the header's attributes under --no-metadata; a default one when no file was given
// for that input.
FileRecord OutputRecord(const std::string& model, const ReadImages& given,
                        const std::optional<front::Box>& work, const RunOptions& o) {
  const auto it = given.find(model);
  FileRecord like = it == given.end() ? FileRecord{} : it->second.record;
  if (work) like.dataWindow = *work;
  if (o.noMetadata) like.attributes.clear();
  return like;
}

// --world-to-camera names a file of matrices (files/camera_space.h) when it ends in .json or
// names a file; its path may hold frame and view patterns, filled as an input's are.
bool MatrixFileGiven(const RunOptions& o) {
  const std::string& w = o.worldToCamera;
  std::error_code ec;
  return w.size() > 5 &&
         (LowerCase(w.substr(w.size() - 5)) == ".json" || std::filesystem::is_regular_file(w, ec));
}

// The matrix of a task from the file --world-to-camera names; none when it gives numbers.
std::optional<files::WorldToCamera> TaskMatrix(const RunOptions& o, const Task& t) {
  if (!MatrixFileGiven(o)) return std::nullopt;
  std::string path = t.frame ? WithFrame(o.worldToCamera, *t.frame) : o.worldToCamera;
  if (!t.view.empty()) path = WithView(path, t.view);
  try {
    return files::MatrixFromFile(path, t.frame, t.view);
  } catch (const FileError& e) {
    throw FileError(std::string("--world-to-camera: ") + e.what());
  }
}

// The tools whose frames take long enough to show their rows: they work row by row.
bool WorksRowByRow(const std::string& registryId) {
  return registryId == "Tarnvell.SSAO" || registryId == "Tarnvell.DirtyDof" ||
         registryId == "Tarnvell.Convolution";
}

const char* StorageName(files::PixelStorage type) {
  switch (type) {
    case files::PixelStorage::Float:
      return "float";
    case files::PixelStorage::Half:
      return "half";
    case files::PixelStorage::UInt8:
      return "8-bit";
    case files::PixelStorage::UInt16:
      return "16-bit";
    case files::PixelStorage::UInt32:
      return "32-bit integer";
  }
  return "?";
}

// -v: each image input, its file (with the layer or pass asked for), size and pixel type.
void SayWhatWasRead(const Task& t, const ReadImages& given, bool single) {
  for (const Assignment& a : t.assignments) {
    if (!a.image) continue;
    const auto it = given.find(a.id);
    if (it == given.end() || !it->second.image) continue;
    std::cerr << "kestrin: " << (single ? "" : Name(t) + ": ") << "read " << Quoted(a.id)
              << " from " << Quoted(a.value) << ": " << it->second.image->Width() << "x"
              << it->second.image->Height() << ", " << StorageName(it->second.record.type) << '\n';
  }
}

// A step of a run as planned: its tool, how its images are read, its own options (its output's
// type, compression, preview and --stats) and the in-memory images it is the last to take.
struct StepPlan {
  const Registry* reg = nullptr;
  Reading reading;
  RunOptions options;
  std::vector<std::string> lastUse;
};

// What a frame's steps leave on the way: the figures and --stats blocks to print, and the
// files staged, renamed into place only once every step of the frame is done.
struct FrameResult {
  std::string block;
  std::string wrote;  // -v: the files written, said once they are in place
  std::vector<StagedFile> previews, outputs;
  // Outputs that are layers or views of a file, written once the frame's every step is done.
  struct Layer {
    std::string file;
    files::ExrLayer layer;
    front::ImageRef image;
    bool parts;
  };
  std::vector<Layer> layers;
};

// "ZRemapper, frame 12": a step of a chain and its task, as figures and failures name it.
std::string StepLabel(const StepPlan& step, const Task& t) {
  const std::string name = Name(t);
  return step.reg->ID().str().substr(step.reg->ID().str().find('.') + 1) +
         (name.empty() ? "" : ", " + name);
}

// Runs one step of a task on `tool`: the figures a single run shows are printed, a chain's and
// the --stats blocks kept in `frame` for the caller to print whole, its files staged there and
// its in-memory output kept in `held`.
void RunStep(front::Tool& tool, const Task& t, const StepPlan& step, const RunOptions& run,
             bool single, bool chain, std::vector<FileImage>& files, HeldImages& held,
             FrameResult& frame, std::atomic<bool>& sizeWarned) {
  const RunOptions& o = step.options;
  tool.Reset();
  ReadImages given = GiveInputs(tool, t, held, files);
  const std::string model = ModelInput(tool, t);
  std::map<std::string, front::GivenFrame> frames;
  for (const auto& [id, image] : given)
    frames[id] = {image.record.dataWindow, image.record.displayWindow, image.record.pixelAspect,
                  FileOf(t, id)};
  CheckFrames(tool, model, frames, o.strict, sizeWarned);
  const std::optional<front::Box> work = WorkWindowOf(tool, model, given, o, step.reading);
  const FileRecord like = OutputRecord(model, given, work, o);
  if (run.verbose) SayWhatWasRead(t, given, single);
  int rows = 0;
  for (auto& [id, image] : given) {
    front::ImageRef placed = PlaceInput(tool, id, image, work);
    if (id == model && placed) rows = placed->Height();
    tool.SetImage(id, std::move(placed));
  }
  given.clear();
  front::RunResult result;
  const std::string registryId = tool.Op().Reg()->ID().str();
  if (single && !run.quiet && isatty(2) != 0 && WorksRowByRow(registryId)) {
    // A long single frame shows its rows as they start.
    RowProgress progress(rows);
    const host::UseCancelCheck use(&progress);
    result = tool.Run(run.threads);
  } else {
    result = tool.Run(run.threads);
  }
  tool.Reset();  // the inputs are given back as soon as the step is done with them
  for (const std::string& name : step.lastUse) held.erase(name);
  if (single && !chain && !run.json) {
    for (const auto& [id, value] : result.shown)
      std::cout << id << '=' << front::FormatNumber(value) << '\n';
    std::cout.flush();
  } else if (chain && !run.json) {
    for (const auto& [id, value] : result.shown)
      frame.block += StepLabel(step, t) + ": " + id + '=' + front::FormatNumber(value) + '\n';
  }
  // The figures of what is written: half-float outputs after their narrowing.
  const bool half = !t.output.empty() && StoresHalf(t.output, like, o.type);
  const auto warnOverflow = [&](long long overflowed) {
    if (overflowed)
      std::cerr << "kestrin: warning: " << (single ? "" : Name(t) + ": ") << overflowed
                << " finite values lie beyond half's range (65504) and are written as "
                   "infinities to \""
                << t.output << "\"\n";
  };
  if (run.json) {
    long long overflowed = 0;
    frame.block +=
        StatsJson(t.frame, t.view, t.output, result.shown,
                  o.stats && result.output ? result.output.get() : nullptr, half, &overflowed);
    warnOverflow(overflowed);
  } else if ((o.stats && result.output) || (!single && !chain && !result.shown.empty())) {
    // A frame of a sequence: its name, the figures it showed, its --stats; a step of a chain:
    // its label (its figures are above, each on a line of its own).
    std::ostringstream s;
    if (chain)
      s << StepLabel(step, t) << '\n';
    else if (!single)
      s << Name(t) << '\n';
    if (!single && !chain)
      for (const auto& [id, value] : result.shown)
        s << id << '=' << front::FormatNumber(value) << '\n';
    if (o.stats && result.output) warnOverflow(PrintStats(s, *result.output, half));
    frame.block += s.str();
  }
  if (!result.output) {
    if (t.output.empty() && t.preview.empty() && t.keep.empty()) return;
    // Tools set no output when an image they need is not connected: name those left out.
    std::string open;
    for (const front::InputInfo& in : tool.Inputs())
      if (in.IsImage() && !frames.count(in.id)) open += (open.empty() ? "" : ", ") + Quoted(in.id);
    const std::string target = !t.output.empty()    ? "\"" + t.output + "\""
                               : !t.preview.empty() ? "\"" + t.preview + "\""
                                                    : "@" + t.keep;
    throw NoOutput(tool.Op().Reg()->ID().str() + " set no output for this request; nothing " +
                   (t.keep.empty() || !t.output.empty() ? "written to " : "kept as ") + target +
                   (open.empty() ? "" : " (not connected: " + open + ")"));
  }
  // Every file of the frame is complete before any is renamed into place, the outputs last: a
  // frame whose preview or later step failed has no output, and --skip-existing redoes it.
  if (t.layered) {
    frame.layers.push_back({t.output,
                            {t.viewInFile ? t.view : "", t.layer, result.output.get(),
                             WriteOptions{o.type, o.outputColorspace, false, o.compression, like}},
                            result.output,
                            o.parts});
  } else if (!t.output.empty())
    frame.outputs.push_back(
        StageImage(t.output, *result.output,
                   WriteOptions{o.type, o.outputColorspace, false, o.compression, like}));
  if (!t.preview.empty())
    frame.previews.push_back(
        StagePreview(t.preview, *result.output, o.exposure, o.previewAlpha, o.outputColorspace));
  if (run.verbose) {
    const std::string name = single ? "" : Name(t) + ": ";
    const std::string size =
        std::to_string(result.output->Width()) + "x" + std::to_string(result.output->Height());
    if (!t.output.empty())
      frame.wrote +=
          "kestrin: " + name + "wrote " + Quoted(t.output) + ": " + size +
          (files::LowerCase(t.output).ends_with(".exr") ? half ? ", half" : ", float" : "") + '\n';
    if (!t.preview.empty())
      frame.wrote +=
          "kestrin: " + name + "wrote " + Quoted(t.preview) + ": " + size + ", 8-bit preview\n";
  }
  if (!t.keep.empty()) {
    FileRecord record = like;
    record.type = files::PixelStorage::Float;
    held[t.keep] = {std::move(result.output), record};
  }
}

// The outputs of a frame that name one file, written as one EXR file: by file, in the order
// their steps made them.
void StageLayers(FrameResult& frame, const std::vector<std::string>& views) {
  std::vector<std::string> order;
  for (const FrameResult::Layer& l : frame.layers)
    if (std::find(order.begin(), order.end(), l.file) == order.end()) order.push_back(l.file);
  for (const std::string& file : order) {
    std::vector<files::ExrLayer> layers;
    bool parts = false;
    for (const FrameResult::Layer& l : frame.layers)
      if (l.file == file) {
        layers.push_back(l.layer);
        parts = parts || l.parts;
      }
    frame.outputs.push_back(files::StageExrLayers(file, layers, views, parts));
  }
  frame.layers.clear();
}

// The --stats blocks on stdout, each written whole. On a terminal a block shows as soon as
// its frame is done; otherwise (a file or a pipe, which scripts read) blocks come in frame
// order, each once every earlier frame's block is out.
class StatsOutput {
 public:
  explicit StatsOutput(size_t tasks) : inOrder_(isatty(1) == 0), blocks_(tasks) {}
  void Put(size_t index, std::string block) {
    std::lock_guard lock(mutex_);
    if (!inOrder_) return Write(block);
    blocks_[index] = std::move(block);
    done_.insert(index);
    for (; done_.count(next_); ++next_) {
      Write(blocks_[next_]);
      blocks_[next_] = std::string();
    }
  }
  // After a failed frame: the blocks of the frames done after it, still in frame order.
  void Flush() {
    std::lock_guard lock(mutex_);
    for (size_t i : done_)
      if (i >= next_) Write(blocks_[i]);
    done_.clear();
  }

 private:
  static void Write(const std::string& block) {
    if (block.empty()) return;
    std::cout << block;
    std::cout.flush();
  }

  std::mutex mutex_;
  bool inOrder_;
  std::vector<std::string> blocks_;
  std::set<size_t> done_;
  size_t next_ = 0;
};

// Progress on stderr: a line rewritten in place on a terminal, one line per task otherwise.
class Progress {
 public:
  Progress(size_t total, bool quiet) : total_(total), quiet_(quiet), tty_(isatty(2) != 0) {}
  void Done(const Task& t) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (quiet_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0.0;
    char line[160];
    if (tty_) {
      std::snprintf(line, sizeof line, "\r%zu/%zu frames, %.2f per second, %.0f s left   ", done_,
                    total_, rate, left);
      // The last frame's line becomes the run's summary.
      if (done_ == total_)
        std::snprintf(line, sizeof line, "\r%-50s\n", Summary(done_, seconds).c_str());
      std::cerr << line << std::flush;
    } else {
      std::snprintf(line, sizeof line, "%s done (%zu/%zu)\n", Name(t).c_str(), done_, total_);
      std::cerr << line;
    }
  }

 private:
  std::mutex mutex_;
  size_t total_, done_ = 0;
  bool quiet_, tty_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "ID=VALUE" of an option that names an image input.
std::pair<std::string, std::string> ImageOption(const char* option, const std::string& word,
                                                const front::Tool& tool, bool valued) {
  const auto eq = word.find('=');
  if (valued && eq == std::string::npos)
    throw front::Refused(std::string(option) + " \"" + word + "\": write ID=VALUE");
  const std::string id = front::FindInput(tool, valued ? word.substr(0, eq) : word).id;
  if (!tool.Find(id).IsImage())
    throw front::Refused(std::string(option) + " \"" + id + "\": not an image input");
  return {id, valued ? word.substr(eq + 1) : std::string()};
}

// How each image input is read, from --raw, --colorspace, --camera and --world-to-camera,
// checked before any file is read.
Reading ReadingOptions(const RunOptions& o, const Registry& reg) {
  front::Tool tool(reg);
  Reading reading;
  std::optional<std::array<double, 16>> matrix;
  if (!o.worldToCamera.empty() && !MatrixFileGiven(o)) {
    std::string text = o.worldToCamera;
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::array<double, 16> m{};
    size_t n = 0;
    for (std::string word; in >> word; ++n) {
      const auto v = front::ParseNumber(word);
      if (!v || n >= 16 || !std::isfinite(*v))
        throw front::Refused("--world-to-camera \"" + o.worldToCamera +
                             "\": write 16 decimal numbers, row by row");
      m[n] = *v;
    }
    if (n != 16)
      throw front::Refused("--world-to-camera \"" + o.worldToCamera +
                           "\": write 16 decimal numbers, row by row");
    matrix = m;
  }
  for (const front::InputInfo& in : tool.Inputs())
    if (in.IsImage()) {
      reading[in.id].limits = o.limits;
      if (o.maxMemory > 0) reading[in.id].limits.maxBytes = o.maxMemory;
      reading[in.id].worldToCamera = matrix;
    }
  for (const std::string& w : o.raw) reading[ImageOption("--raw", w, tool, false).first].raw = true;
  for (const std::string& w : o.colorspaces) {
    const auto [id, name] = ImageOption("--colorspace", w, tool, true);
    files::CheckColourSpace(name, "--colorspace \"" + w + "\"");
    reading[id].colorspace = name;
  }
  for (const std::string& w : o.camera) {
    const auto [id, space] = ImageOption("--camera", w, tool, true);
    const std::optional<PassSpace> s = PassSpaceNamed(LowerCase(space));
    if (!s)
      throw front::Refused("--camera \"" + w + "\": the pass is normals, normals01 or positions");
    reading[id].toCamera = *s;
  }
  return reading;
}

// The memory one frame takes at its peak, from its inputs' headers. A step holds every input
// image with its reader's buffers (and those of the steps after it, read with its own), and for the
// largest of them its output (16 bytes a pixel), the writer's half-float copy (8) and the tool's
// own tables (DirtyDof's take 12); beside it the in-memory images of earlier steps that later ones
// still take, each the size of its step's largest image, as floats.
struct TaskMemory {
  long long bytes = 0;
  std::string largest;  // "3840x2160"
};
TaskMemory FrameBytes(const std::vector<Task>& frame, const std::vector<StepPlan>& steps) {
  TaskMemory peak;
  std::map<std::string, std::pair<long long, long long>> held;  // name: pixels, bytes
  long long layers = 0;  // the outputs kept to be written as one file at the frame's end
  // A frame's files are read at once: every step holds those of the steps after it too.
  std::vector<long long> files(frame.size() + 1, 0);
  for (size_t k = frame.size(); k-- > 0;) {
    files[k] = files[k + 1];
    for (const Assignment& a : frame[k].assignments)
      if (a.image && !InMemory(a)) try {
          files[k] += MeasureImage(a.value, steps[k % steps.size()].reading.at(a.id).limits).bytes;
        } catch (const FileError&) {
        }
  }
  for (size_t k = 0; k < frame.size(); ++k) {
    const size_t s = k % steps.size();  // a frame of several views runs every step per view
    if (s == 0) held.clear();
    TaskMemory m;
    m.bytes = files[k + 1] + layers;
    long long largest = 0;
    auto sized = [&](long long width, long long height) {
      if (width * height <= largest) return;
      largest = width * height;
      m.largest = std::to_string(width) + "x" + std::to_string(height);
    };
    for (const Assignment& a : frame[k].assignments) {
      if (!a.image) continue;
      if (InMemory(a)) {
        const auto it = held.find(*MemoryName(a.value));
        if (it != held.end() && it->second.first > largest) {
          largest = it->second.first;
          m.largest = std::to_string(largest) + " pixels";
        }
        continue;
      }
      ImageFootprint f;
      try {
        f = MeasureImage(a.value, steps[s].reading.at(a.id).limits);
      } catch (const FileError&) {
        continue;  // an unreadable input fails its own frame, with its reason, when it runs
      }
      m.bytes += f.bytes;
      sized(f.width, f.height);
    }
    m.bytes += largest * 40;
    for (const auto& [name, size] : held) m.bytes += size.second;
    if (m.bytes > peak.bytes) peak = m;
    for (const std::string& name : steps[s].lastUse) held.erase(name);
    if (!frame[k].keep.empty()) held[frame[k].keep] = {largest, largest * 16};
    if (frame[k].layered) layers += largest * 16;
  }
  return peak;
}

// How many frames fit in memory at once, at most `wanted`; refuses a frame that cannot fit
// alone, with the figures and where the bound comes from (`source`, empty for --max-memory's),
// before any work.
size_t JobsThatFit(const std::vector<std::vector<Task>>& frames, const std::vector<StepPlan>& steps,
                   long long bound, const std::string& source, size_t wanted) {
  if (bound <= 0) return wanted;
  long long peak = 0;
  for (const std::vector<Task>& frame : frames) {
    const TaskMemory m = FrameBytes(frame, steps);
    const long long bytes = m.bytes;
    const Task& t = frame.front();
    if (bytes > bound)
      throw front::Refused((t.frame || !t.view.empty() ? Name(t) + ": " : std::string()) +
                           "needs about " + FormatBytes(bytes) + " at its peak (images of " +
                           m.largest + "), more than the memory bound of " + FormatBytes(bound) +
                           " (" + (source.empty() ? "" : source + "; ") + "--max-memory)");
    peak = std::max(peak, bytes);
  }
  const long long fit = peak > 0 ? bound / peak : static_cast<long long>(wanted);
  return static_cast<size_t>(std::clamp<long long>(fit, 1, static_cast<long long>(wanted)));
}

// Under an address-space limit (ulimit -v) every frame at once costs a thread of its own, with
// its stack and malloc arena, so frames at once are bounded to the threads the limit holds;
// files::Init shares what is left among the libraries' pools.
size_t JobsInAddressSpace(size_t wanted) {
  const int room = files::ThreadsInAddressSpace();
  return room > 0 ? std::clamp<size_t>(static_cast<size_t>(room), 1, wanted) : wanted;
}

// The failures of a run, in frame order: with --keep-going every one, otherwise the first.
// Returns the exit code of the first.
int ReportFailures(std::vector<Failure> failures, const std::vector<Task>& tasks, bool single,
                   bool all) {
  std::sort(failures.begin(), failures.end(),
            [](const Failure& a, const Failure& b) { return a.index < b.index; });
  // A failure of no task (a worker that could not make its tool object) comes last, unnamed.
  auto name = [&](const Failure& f) {
    return f.index < tasks.size() ? Name(tasks[f.index]) : std::string();
  };
  for (const Failure& f : failures) {
    const std::string n = single ? std::string() : name(f);
    std::cerr << "kestrin: " << (n.empty() ? "" : n + ": ") << f.reason.message << '\n';
    if (!all) break;
  }
  if (all && !single) {
    std::string which;
    for (const Failure& f : failures)
      if (f.index < tasks.size()) which += (which.empty() ? "" : ", ") + name(f);
    std::cerr << "kestrin: " << failures.size() << " of " << tasks.size() << " failed: " << which
              << '\n';
  }
  return failures.front().reason.code;
}

}  // namespace

int DefaultJobs(int cores) {
  // Most tools run a frame on the calling thread, and EXR coding spreads over the cores only
  // in part, so frames at once keep the cores busy. Two at once from two cores on: one frame
  // at a time left a third of a 2-core machine idle (20 1920x1080 DisjointOver frames, 11.1 s
  // against 7.7 s with two). Up to four on large machines, as each frame holds its images.
  return std::clamp(cores / 4, std::min(cores, 2), 4);
}

int List() {
  for (const auto& e : front::Catalogue())
    std::cout << e.registryId << '\t' << e.name << '\t' << e.category << '\n';
  return kDone;
}

int Info(const std::string& tool) {
  const Registry& reg = front::FindToolOrSuggest(tool);
  front::Tool t(reg);
  for (const front::InputInfo& in : t.Inputs()) {
    std::string def;
    if (in.shape == front::Shape::MultiButton) {
      def = in.defaultButton;
    } else if (in.shape != front::Shape::Label && !in.IsImage()) {
      def = front::FormatNumber(in.defaultValue);
    }
    std::cout << in.id << '\t' << in.name << '\t' << front::ShapeName(in.shape) << '\t' << def
              << '\t' << Limits(in) << '\t' << Extra(in, reg.ID().str()) << '\n';
  }
  for (const auto& out : t.Op().Outputs())
    std::cout << out->ID().str() << '\t' << out->Name().str() << "\toutput\t\t\t\n";
  return kDone;
}

int Layers(const std::string& file) {
  for (const LayerSummary& l : Summarise(ReadLayout(file))) {
    std::string channels, passes;
    for (const std::string& c : l.channels) channels += (channels.empty() ? "" : " ") + c;
    for (const std::string& p : l.passes) passes += (passes.empty() ? "" : " ") + p;
    std::cout << (l.view.empty() ? "" : l.view + ":") << (l.layer.empty() ? "(base)" : l.layer)
              << '\t' << channels << '\t' << l.type << '\t' << passes << '\n';
  }
  return kDone;
}

void CheckThreads(int threads) {
  if (threads > host::MaxThreads())
    throw front::Refused("--threads " + std::to_string(threads) + ": at most " +
                         std::to_string(host::MaxThreads()) + " (four per core)");
}

namespace {

// A run planned from its words, before any file is read: its steps, its frames (one task per
// step each, with the first steps' tasks apart to name the frames), and how many frames run at
// once (set by the check).
struct RunPlan {
  std::vector<StepPlan> steps;
  std::vector<std::vector<Task>> frames;
  std::vector<Task> tasks;  // each frame's first task, which names it
  bool single = false;      // one task and no frames: its figures are printed, no frame is named
  bool chain = false;       // several steps
  size_t jobs = 1;
  // An output that names a view of its file makes a frame's views one piece of work, each view
  // running every step in turn.
  size_t viewsAFrame = 1;
  bool viewsTogether = false;
  std::vector<std::string> views;
};

// What the workers leave: the failures in the order they came, and whether one of them could
// not even be kept for want of memory.
struct Outcome {
  std::vector<Failure> failures;
  bool oomed = false;
};

// "step 2 (DirtyDof): " before what a chain refuses of a step; nothing for a single step.
std::string StepPrefix(const std::vector<Step>& steps, size_t i) {
  return steps.size() > 1 ? "step " + std::to_string(i + 1) + " (" + steps[i].options.tool + "): "
                          : std::string();
}

// Every id and every value that is not an image is checked once, before any file is read, and
// every in-memory image's name; then every input of every frame, before the tasks are made.
RunPlan Plan(const RunOptions& run, const std::vector<Step>& steps) {
  CheckThreads(run.threads);
  RunPlan plan;
  plan.chain = steps.size() > 1;
  std::vector<TaskPatterns> patterns;
  for (size_t i = 0; i < steps.size(); ++i) {
    RunOptions o = steps[i].options;
    o.maxMemory = run.maxMemory;
    StepPlan step;
    std::vector<Assignment> assignments;
    try {
      step.reg = &front::FindToolOrSuggest(o.tool);
      assignments = CheckAssignments(*step.reg, o.assignments);
      step.reading = ReadingOptions(o, *step.reg);
      // Previews are always encoded for display; an EXR output takes no colour space of its own.
      if (!o.outputColorspace.empty() || !o.preview.empty())
        files::CheckColourSpace(o.outputColorspace,
                                "--output-colorspace \"" + o.outputColorspace + "\"");
      if (!o.output.empty() && !MemoryName(o.output))
        CheckWriteOptions(SplitOutput(o.output).file,
                          WriteOptions{o.type, o.outputColorspace, false, o.compression, {}});
    } catch (const front::Refused& e) {
      if (!plan.chain) throw;
      throw front::Refused(StepPrefix(steps, i) + e.what());
    }
    const bool kept = MemoryName(o.output).has_value();
    patterns.push_back(
        {run.frames, run.chunk, run.views, assignments, kept ? "" : o.output, o.preview});
    step.options = std::move(o);
    plan.steps.push_back(std::move(step));
  }
  // A step's files are renamed into place only when its frame is done: a later step cannot
  // read them, and an earlier one would read the last run's.
  for (size_t i = 0; i < patterns.size(); ++i)
    for (const Assignment& a : patterns[i].assignments)
      for (size_t j = 0; j < patterns.size() && a.image && !InMemory(a); ++j)
        if (j != i && !patterns[j].output.empty() &&
            FilePathOf(a.value) == SplitOutput(patterns[j].output).file)
          throw front::Refused(StepPrefix(steps, i) + Quoted(a.id) + " reads " +
                               Quoted(SplitOutput(patterns[j].output).file) + ", which " +
                               StepPrefix(steps, j).substr(0, StepPrefix(steps, j).size() - 2) +
                               " writes: keep it in memory with -o @NAME");
  for (const std::string& unused : CheckNames(steps))
    std::cerr << "kestrin: warning: " << unused << " is taken by no later step\n";
  // The channels picked of an in-memory image, before any work: it holds R, G, B and A.
  const front::ImageRef probe = front::NewImage(1, 1);
  for (size_t i = 0; i < steps.size(); ++i)
    for (const std::string& a : steps[i].options.assignments) {
      const std::string value = a.substr(a.find('=') + 1);
      if (!MemoryName(value)) continue;
      try {
        files::PickChannels(probe, MemoryChannels(value), value.substr(0, value.find(':')));
      } catch (const FileError& e) {
        throw FileError(StepPrefix(steps, i) + Quoted(a.substr(0, a.find('='))) + ": " + e.what());
      }
    }
  // The last step to take each in-memory image gives it back.
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < steps.size(); ++i)
    for (const std::string& a : steps[i].options.assignments)
      if (const auto name = MemoryName(a.substr(a.find('=') + 1))) last[*name] = i;
  for (const auto& [name, i] : last) plan.steps[i].lastUse.push_back(name);
  for (size_t i = 0; i < patterns.size(); ++i) {
    // before the tasks are made: a range may be far longer than its files
    try {
      CheckInputs(patterns[i]);
    } catch (const FileError& e) {
      if (!plan.chain) throw;
      throw FileError(StepPrefix(steps, i) + e.what());
    }
  }
  bool viewInFile = false;
  for (const Step& step : steps)
    viewInFile = viewInFile ||
                 (!MemoryName(step.options.output) && SplitOutput(step.options.output).viewInFile);
  plan.views = ViewNames(run.views);
  plan.viewsTogether = viewInFile;
  std::optional<int> lastFrame;  // the frame of the last piece of work
  ForEachFrame(patterns, [&](std::vector<Task>&& tasks) {
    for (size_t i = 0; i < tasks.size(); ++i)
      if (const auto name = MemoryName(steps[i].options.output)) tasks[i].keep = *name;
    // Every frame's camera matrix, before any work.
    for (size_t k = 0; k < tasks.size(); ++k) TaskMatrix(steps[k % steps.size()].options, tasks[k]);
    if (viewInFile && !plan.frames.empty() && tasks.front().frame == lastFrame) {
      std::move(tasks.begin(), tasks.end(), std::back_inserter(plan.frames.back()));
      return true;
    }
    lastFrame = tasks.front().frame;
    plan.tasks.push_back(tasks.front());
    if (viewInFile) plan.tasks.back().view.clear();  // the frame is named, not its views
    plan.frames.push_back(std::move(tasks));
    return true;
  });
  if (!plan.frames.empty()) plan.viewsAFrame = plan.frames.front().size() / steps.size();
  plan.single = plan.frames.size() == 1 && !plan.tasks.front().frame;
  return plan;
}

// The outputs, before any work (the inputs were checked as the plan was made): one that could
// not be written is refused; the frames whose every output is there already are left out with
// --skip-existing; as many frames run at once as DefaultJobs says and the memory bound holds.
void Check(const RunOptions& o, RunPlan& plan) {
  std::vector<Task> all;
  for (const std::vector<Task>& frame : plan.frames)
    all.insert(all.end(), frame.begin(), frame.end());
  CheckOutputs(all);
  RemoveStaleTemporaries(all, {o.goneHosts.begin(), o.goneHosts.end()});
  all.clear();
  const size_t planned = plan.frames.size();
  if (o.skipExisting || o.verifyExisting) {
    std::vector<std::vector<Task>> left;
    for (std::vector<Task>& frame : plan.frames) {
      bool done = false;
      for (const Task& t : frame) {
        if (t.output.empty()) continue;
        std::string why;
        done = Done(t, &why, o.verifyExisting ? DoneCheck::Decode : DoneCheck::Structure);
        if (!why.empty())
          std::cerr << "kestrin: " << (t.frame || !t.view.empty() ? Name(t) + ": " : "") << "\""
                    << t.output << "\" is not a complete image (" << why << "); writing it again\n";
        if (!done) break;
      }
      if (!done) left.push_back(std::move(frame));
    }
    plan.frames = std::move(left);
    plan.tasks.clear();
    for (const std::vector<Task>& frame : plan.frames) {
      plan.tasks.push_back(frame.front());
      if (plan.viewsTogether) plan.tasks.back().view.clear();
    }
  }
  if (plan.frames.size() < planned && !o.quiet)
    std::cerr << "kestrin: " << planned - plan.frames.size() << " of " << planned
              << " frames already complete; " << plan.frames.size() << " to run\n";

  const int wanted = o.jobs > 0 ? o.jobs : DefaultJobs(UsableCores());
  const long long bound = o.maxMemory > 0 ? o.maxMemory : DefaultMemoryBound();
  const size_t asked =
      std::min<size_t>(static_cast<size_t>(wanted), std::max<size_t>(plan.frames.size(), 1));
  const size_t fit =
      JobsThatFit(plan.frames, plan.steps, bound,
                  o.maxMemory > 0 ? std::string() : DefaultMemoryBoundSource(), asked);
  plan.jobs = JobsInAddressSpace(fit);
  if (plan.jobs < fit && !o.quiet)
    std::cerr << "kestrin: " << plan.jobs << " frame" << (plan.jobs == 1 ? "" : "s")
              << " at once, to stay within the address-space limit (ulimit -v)\n";
  else if (plan.jobs < asked && !o.quiet)
    std::cerr << "kestrin: " << plan.jobs << " frame" << (plan.jobs == 1 ? "" : "s")
              << " at once, to stay within the memory bound of " << FormatBytes(bound)
              << " (--max-memory)\n";
}

// Runs the frames on `plan.jobs` workers, each with its own tool object for every step (the
// host hands a tool one request at a time), with progress and --stats blocks as frames end.
// Nothing a worker does may end the process: every failure becomes a Failure.
Outcome Execute(const RunOptions& o, const RunPlan& plan) {
  // OpenEXR compresses and decompresses blocks of lines on its own pool; without one it runs
  // single-threaded, and a ZIP-compressed 1920x1080 frame then takes longer than the tool.
  // The pool has as many threads as the run: at most host::MaxThreads, and within what an
  // address-space limit leaves beside the workers.
  files::Init(o.threads, static_cast<int>(plan.jobs));
  const std::vector<std::vector<Task>>& frames = plan.frames;
  Progress progress(frames.size(), o.quiet || plan.single);
  // A sequence interrupted says how far it got and how to go on.
  bool writes = false;
  for (const StepPlan& step : plan.steps)
    writes = writes || (!step.options.output.empty() && !MemoryName(step.options.output));
  std::optional<InterruptNote> interrupted;
  if (!plan.single && writes && !o.words.empty())
    interrupted.emplace(frames.size(), ResumeCommand(o.words));
  StatsOutput stats(frames.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> sizeWarned{false};  // the one size warning of this run
  std::mutex failures_mutex;
  Outcome outcome;
  outcome.failures.reserve(plan.jobs);
  auto fail = [&](Failure f) {
    std::lock_guard lock(failures_mutex);
    const bool task = f.index != kNoTask;
    outcome.failures.push_back(std::move(f));
    // With --keep-going a failed frame stops nothing; a worker without a tool stops all.
    if (!o.keepGoing || !task) stop = true;
  };
  std::vector<const Reading*> reading;  // by task of a frame
  for (size_t k = 0; k < plan.steps.size() * plan.viewsAFrame; ++k)
    reading.push_back(&plan.steps[k % plan.steps.size()].reading);
  // A frame's files are synced and renamed on the queue's threads while its worker goes on
  // to the next frame; the frame is done (its progress line, its --stats block) once they are
  // in place, and the run ends once every frame's are.
  files::CommitQueue commits(static_cast<int>(plan.jobs));
  const files::Sync sync = o.sync == "none" ? files::Sync::None : files::Sync::Disk;
  auto worker = [&] {
    size_t i = kNoTask;
    try {
      std::vector<std::unique_ptr<front::Tool>> tools;
      for (const StepPlan& step : plan.steps)
        tools.push_back(std::make_unique<front::Tool>(*step.reg));
      while (!stop && (i = next.fetch_add(1)) < frames.size()) {
        size_t s = 0;
        try {
          FrameResult frame;
          {
            // The readings of the tasks whose camera matrix comes from a file, with it.
            std::vector<Reading> framed;
            framed.reserve(frames[i].size());
            std::vector<const Reading*> taskReading = reading;
            for (size_t k = 0; k < frames[i].size(); ++k) {
              const StepPlan& step = plan.steps[k % plan.steps.size()];
              if (const auto matrix = TaskMatrix(step.options, frames[i][k])) {
                framed.push_back(step.reading);
                for (auto& [id, options] : framed.back()) options.worldToCamera = matrix;
                taskReading[k] = &framed.back();
              }
            }
            FrameFiles files(frames[i], taskReading);
            HeldImages held;
            for (size_t k = 0; k < frames[i].size(); ++k) {
              s = k % plan.steps.size();  // a frame of several views runs every step per view
              if (s == 0) held.clear();
              RunStep(*tools[s], frames[i][k], plan.steps[s], o, plan.single, plan.chain,
                      files.Of(k), held, frame, sizeWarned);
            }
            s = plan.steps.size();
            StageLayers(frame, plan.views);
          }
          // Every file of the frame, the outputs last, renamed once all are written and synced.
          std::vector<StagedFile> staged = std::move(frame.previews);
          for (StagedFile& f : frame.outputs) staged.push_back(std::move(f));
          for (StagedFile& f : staged) f.SetSync(sync);
          commits.Add(std::move(staged),
                      [&, i, block = std::move(frame.block),
                       wrote = std::move(frame.wrote)](std::exception_ptr error) mutable {
                        if (error) return fail({i, ExitFor(error)});
                        std::cerr << wrote;
                        stats.Put(i, std::move(block));
                        if (interrupted) interrupted->Done();
                        progress.Done(plan.tasks[i]);
                      });
        } catch (...) {
          ExitReason reason = ExitFor(std::current_exception());
          if (plan.chain && s < plan.steps.size())
            reason.message = StepLabel(plan.steps[s], Task{}) + ": " + reason.message;
          fail({i, std::move(reason)});
        }
      }
    } catch (...) {
      try {
        fail({i < frames.size() ? i : kNoTask, ExitFor(std::current_exception())});
      } catch (...) {
        // No memory even for the message: the run still fails.
        std::lock_guard lock(failures_mutex);
        stop = true;
        outcome.oomed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(plan.jobs);  // so that only the system's refusal of a thread can throw below
  try {
    for (size_t j = 1; j < plan.jobs; ++j) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // The system would give no more threads: the workers there are run every frame.
  }
  worker();
  for (std::thread& t : threads) t.join();
  commits.Wait();
  stats.Flush();
  return outcome;
}

// A run that wrote nothing and showed nothing was most likely meant to write.
void WarnIfNothingShown(const RunOptions& o, const Registry& reg, int code) {
  if (code != kDone || !o.output.empty() || !o.preview.empty() || o.stats || o.json) return;
  const front::Tool tool(reg);
  for (const front::InputInfo& in : tool.Inputs())
    if (in.shape == front::Shape::DisplayOnly) return;  // its figures were printed
  std::cerr << "kestrin: warning: nothing written: did you forget -o?\n";
}

// The run's exit code, with its failures on stderr.
int Report(const RunOptions& o, const RunPlan& plan, Outcome outcome) {
  if (outcome.failures.empty()) {
    if (!outcome.oomed) return kDone;
    std::cerr << "kestrin: out of memory\n";
    return kFailed;
  }
  return ReportFailures(std::move(outcome.failures), plan.tasks, plan.single, o.keepGoing);
}

}  // namespace

long long PeakFrameBytes(const RunOptions& o) {
  StepPlan step;
  step.reg = &front::FindToolOrRefuse(o.tool);
  step.reading = ReadingOptions(o, *step.reg);
  step.options = o;
  const std::vector<StepPlan> steps{std::move(step)};
  long long peak = 0;
  ForEachTask({o.frames, o.chunk, o.views, CheckAssignments(*steps.front().reg, o.assignments),
               o.output, o.preview},
              [&](Task&& t) {
                peak = std::max(peak, FrameBytes({t}, steps).bytes);
                return true;
              });
  return peak;
}

int Run(const RunOptions& o) {
  return Run(o, {Step{o, {}}});
}

int Run(const RunOptions& run, const std::vector<Step>& steps) {
  RunPlan plan = Plan(run, steps);
  Check(run, plan);
  if (!run.saveGraph.empty()) {
    const std::string text = GraphText(steps, run);
    files::Stage(run.saveGraph, [&](const std::string&, int fd) {
      return files::WriteAll(fd, std::vector<unsigned char>(text.begin(), text.end()),
                             run.saveGraph);
    }).Commit();
  }
  const int code = Report(run, plan, Execute(run, plan));
  if (steps.size() == 1) WarnIfNothingShown(run, *plan.steps.front().reg, code);
  return code;
}

}  // namespace kestrin::cli
