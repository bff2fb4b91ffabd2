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
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/output_view.h"
#include "cli/sequence.h"
#include "cli/tasks.h"
#include "files/init.h"
#include "files/temporaries.h"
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
    return s + (pass.empty() ? "" : "; " + pass);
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

// Image inputs a tool needs of one size (front/tool_notes.h) that differ are seldom what was
// meant: the command says so once per run, and --strict refuses the run.
void CheckSizes(const front::Tool& tool, const std::map<std::string, front::GivenSize>& sizes,
                bool strict, std::atomic<bool>& warned) {
  for (const std::string& m : front::SizeMismatches(tool.Op().Reg()->ID().str(), sizes)) {
    if (strict) throw front::Refused(m + " (--strict)");
    if (!warned.exchange(true))
      std::cerr << "kestrin: warning: " << m << " (--strict refuses the run)\n";
  }
}

// What a task's image files were, by input id: their sizes for the size check, and their file
// records, one of which the output is written like.
struct GivenImages {
  std::map<std::string, front::GivenSize> sizes;
  std::map<std::string, FileRecord> records;
};

// Gives the tool a task's values and images, and returns what the images were. The
// image files are read at once: a file's reading spreads over the cores only in part (its
// blocks decode on OpenEXR's pool, the rest runs on the reading thread), so a tool of two
// inputs read one after the other took about twice the time of one. A failure is reported
// for the first failing input in the task's order, whichever read failed first.
GivenImages SetInputs(front::Tool& tool, const Task& t, const Reading& reading) {
  std::vector<const Assignment*> images;
  for (const Assignment& a : t.assignments) {
    if (a.image) {
      images.push_back(&a);
    } else {
      tool.SetText(a.id, a.value);
    }
  }
  std::vector<FileImage> read(images.size());
  std::vector<std::exception_ptr> failed(images.size());
  host::ForEachChunk(static_cast<int>(images.size()), [&](int i) {
    try {
      read[i] = ReadImage(images[i]->value, reading.at(images[i]->id));
    } catch (...) {
      failed[i] = std::current_exception();
    }
  });
  GivenImages given;
  for (size_t i = 0; i < images.size(); ++i) {
    if (failed[i]) {
      try {
        std::rethrow_exception(failed[i]);
      } catch (const FileError& e) {
        throw FileError("\"" + images[i]->id + "\": " + e.what());
      }
    }
    const front::ImageRef& image = read[i].image;
    given.sizes[images[i]->id] = {image->Width(), image->Height(), images[i]->value};
    given.records[images[i]->id] = read[i].record;
    tool.SetImage(images[i]->id, std::move(read[i].image));
  }
  return given;
}

// The record of the file the output is written like: its model input's (front/tool_notes.h),
// a default one when no file was given for that input.
FileRecord OutputRecord(const front::Tool& tool, const Task& t, const GivenImages& given) {
  const std::string registryId = tool.Op().Reg()->ID().str();
  const std::string_view selector = front::NotesOf(registryId).passThrough.selector;
  std::string button;
  if (!selector.empty()) {
    button = tool.Find(selector).defaultButton;
    for (const Assignment& a : t.assignments)
      if (a.id == selector) button = a.value;
  }
  const auto it = given.records.find(front::OutputModel(registryId, tool.Inputs(), button));
  return it == given.records.end() ? FileRecord{} : it->second;
}

// What a task leaves for its commit: its files staged, in the order they are renamed, and its
// --stats block, for the caller to print whole once they are in place.
struct TaskResult {
  std::vector<StagedFile> files;
  std::string stats;
};

// Runs one task on `tool`, printing the figures a single run shows.
TaskResult RunTask(front::Tool& tool, const Task& t, const RunOptions& o, const Reading& reading,
                   bool single, std::atomic<bool>& sizeWarned) {
  tool.Reset();
  const GivenImages given = SetInputs(tool, t, reading);
  const std::map<std::string, front::GivenSize>& sizes = given.sizes;
  CheckSizes(tool, sizes, o.strict, sizeWarned);
  const FileRecord like = OutputRecord(tool, t, given);
  front::RunResult result = tool.Run(o.threads);
  // The inputs are let go before the output is coded: while it is written a frame holds its
  // output alone, and the frames at once hold that much less.
  tool.Reset();
  if (single) {
    for (const auto& [id, value] : result.shown)
      std::cout << id << '=' << front::FormatNumber(value) << '\n';
  }
  std::cout.flush();
  std::string stats;
  if (o.stats && result.output) {
    std::ostringstream s;
    // The figures of what is written: half-float outputs after their narrowing.
    const bool half = !t.output.empty() && StoresHalf(t.output, like, o.type);
    if (!single) s << Name(t) << '\n';
    if (const long long overflowed = PrintStats(s, *result.output, half))
      std::cerr << "kestrin: warning: " << (single ? "" : Name(t) + ": ") << overflowed
                << " finite values lie beyond half's range (65504) and are written as "
                   "infinities to \""
                << t.output << "\"\n";
    stats = s.str();
  }
  if (!result.output) {
    if (t.output.empty() && t.preview.empty()) return {{}, stats};
    // Tools set no output when an image they need is not connected: name those left out.
    std::string open;
    for (const front::InputInfo& in : tool.Inputs())
      if (in.IsImage() && !sizes.count(in.id)) open += (open.empty() ? "" : ", ") + Quoted(in.id);
    throw NoOutput(tool.Op().Reg()->ID().str() +
                   " set no output for this request; nothing written to \"" +
                   (t.output.empty() ? t.preview : t.output) + "\"" +
                   (open.empty() ? "" : " (not connected: " + open + ")"));
  }
  // Both files are complete before either is renamed into place, the output last: a frame
  // whose preview failed has no output, and --skip-existing redoes it.
  TaskResult staged{{}, std::move(stats)};
  StagedFile output;
  if (!t.output.empty())
    output = StageImage(t.output, *result.output,
                        WriteOptions{o.type, o.outputColorspace, false, o.compression, like});
  if (!t.preview.empty())
    staged.files.push_back(
        StagePreview(t.preview, *result.output, o.exposure, o.previewAlpha, o.outputColorspace));
  if (!t.output.empty()) staged.files.push_back(std::move(output));
  for (StagedFile& f : staged.files)
    f.SetSync(o.sync == "none" ? files::Sync::None : files::Sync::Disk);
  return staged;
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
      std::cerr << line << (done_ == total_ ? "\n" : "") << std::flush;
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
  const std::string id = valued ? word.substr(0, eq) : word;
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
  if (!o.worldToCamera.empty()) {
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

// The memory one task takes at its peak, from its inputs' headers: every input image with its
// reader's buffers, and for the largest of them its output (16 bytes a pixel), the writer's
// half-float copy (8) and the tool's own tables (DirtyDof's take 12).
struct TaskMemory {
  long long bytes = 0;
  std::string largest;  // "3840x2160"
};
TaskMemory TaskBytes(const Task& t, const Reading& reading) {
  TaskMemory m;
  long long largest = 0;
  for (const Assignment& a : t.assignments) {
    if (!a.image) continue;
    ImageFootprint f;
    try {
      f = MeasureImage(a.value, reading.at(a.id).limits);
    } catch (const FileError&) {
      continue;  // an unreadable input fails its own frame, with its reason, when it runs
    }
    m.bytes += f.bytes;
    if (f.width * f.height > largest) {
      largest = f.width * f.height;
      m.largest = std::to_string(f.width) + "x" + std::to_string(f.height);
    }
  }
  m.bytes += largest * 40;
  return m;
}

// How many tasks fit in memory at once, at most `wanted`; refuses a task that cannot fit alone,
// with the figures and where the bound comes from (`source`, empty for --max-memory's), before
// any work.
size_t JobsThatFit(const std::vector<Task>& tasks, const Reading& reading, long long bound,
                   const std::string& source, size_t wanted) {
  if (bound <= 0) return wanted;
  long long peak = 0;
  for (const Task& t : tasks) {
    const TaskMemory m = TaskBytes(t, reading);
    const long long bytes = m.bytes;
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
  const Registry& reg = front::FindToolOrRefuse(tool);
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

// A run planned from its words, before any file is read: the tool, how its images are read,
// its tasks, and how many of them run at once (set by the check).
struct RunPlan {
  const Registry* reg = nullptr;
  Reading reading;
  std::vector<Task> tasks;
  bool single = false;  // one task and no frames: its figures are printed, no frame is named
  size_t jobs = 1;
};

// What the workers leave: the failures in the order they came, and whether one of them could
// not even be kept for want of memory.
struct Outcome {
  std::vector<Failure> failures;
  bool oomed = false;
};

// Every id and every value that is not an image is checked once, before any file is read; then
// every input of every frame, before the tasks are made.
RunPlan Plan(const RunOptions& o) {
  CheckThreads(o.threads);
  RunPlan plan;
  plan.reg = &front::FindToolOrRefuse(o.tool);
  const std::vector<Assignment> assignments = CheckAssignments(*plan.reg, o.assignments);
  plan.reading = ReadingOptions(o, *plan.reg);
  if (!o.output.empty())
    CheckWriteOptions(o.output, WriteOptions{o.type, "", false, o.compression, {}});
  const TaskPatterns patterns{o.frames, o.chunk, o.views, assignments, o.output, o.preview};
  CheckInputs(patterns);  // before the tasks are made: a range may be far longer than its files
  plan.tasks = MakeTasks(patterns);
  plan.single = plan.tasks.size() == 1 && !plan.tasks.front().frame;
  return plan;
}

// The outputs, before any work (the inputs were checked as the plan was made): one that could
// not be written is refused; the frames already done are left out with --skip-existing; as many
// frames run at once as DefaultJobs says and the memory bound holds.
void Check(const RunOptions& o, RunPlan& plan) {
  std::vector<Task>& tasks = plan.tasks;
  CheckOutputs(tasks);
  RemoveStaleTemporaries(tasks);
  if (o.skipExisting || o.verifyExisting)
    std::erase_if(tasks, [&o](const Task& t) {
      std::string why;
      if (Done(t, &why, o.verifyExisting ? DoneCheck::Decode : DoneCheck::Structure)) return true;
      if (!why.empty())
        std::cerr << "kestrin: " << (t.frame || !t.view.empty() ? Name(t) + ": " : "") << "\""
                  << t.output << "\" is not a complete image (" << why << "); writing it again\n";
      return false;
    });

  const int wanted = o.jobs > 0 ? o.jobs : DefaultJobs(UsableCores());
  const long long bound = o.maxMemory > 0 ? o.maxMemory : DefaultMemoryBound();
  const size_t asked =
      std::min<size_t>(static_cast<size_t>(wanted), std::max<size_t>(tasks.size(), 1));
  const size_t fit =
      JobsThatFit(tasks, plan.reading, bound,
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

// Runs the tasks on `plan.jobs` workers, each with its own tool object (the host hands a tool
// one request at a time), with progress and --stats blocks as frames end. Nothing a worker
// does may end the process: every failure becomes a Failure.
Outcome Execute(const RunOptions& o, const RunPlan& plan) {
  // OpenEXR compresses and decompresses blocks of lines on its own pool; without one it runs
  // single-threaded, and a ZIP-compressed 1920x1080 frame then takes longer than the tool.
  // The pool has as many threads as the run: at most host::MaxThreads, and within what an
  // address-space limit leaves beside the workers.
  files::Init(o.threads, static_cast<int>(plan.jobs));
  const std::vector<Task>& tasks = plan.tasks;
  Progress progress(tasks.size(), o.quiet || plan.single);
  StatsOutput stats(tasks.size());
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
  // A frame's files are synced and renamed on the queue's threads while its worker goes on
  // to the next frame; the frame is done (its progress line, its --stats block) once they are
  // in place, and the run ends once every frame's are.
  files::CommitQueue commits(static_cast<int>(plan.jobs));
  auto worker = [&] {
    size_t i = kNoTask;
    try {
      front::Tool tool(*plan.reg);
      while (!stop && (i = next.fetch_add(1)) < tasks.size()) {
        try {
          TaskResult r = RunTask(tool, tasks[i], o, plan.reading, plan.single, sizeWarned);
          commits.Add(std::move(r.files),
                      [&, i, block = std::move(r.stats)](std::exception_ptr error) mutable {
                        if (error) return fail({i, ExitFor(error)});
                        stats.Put(i, std::move(block));
                        progress.Done(tasks[i]);
                      });
        } catch (...) {
          fail({i, ExitFor(std::current_exception())});
        }
      }
    } catch (...) {
      try {
        fail({i < tasks.size() ? i : kNoTask, ExitFor(std::current_exception())});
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

int Run(const RunOptions& o) {
  RunPlan plan = Plan(o);
  Check(o, plan);
  return Report(o, plan, Execute(o, plan));
}

}  // namespace kestrin::cli
