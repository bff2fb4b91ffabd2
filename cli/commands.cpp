#include "cli/commands.h"

#include <OpenEXR/ImfThreading.h>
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
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/output_view.h"
#include "cli/sequence.h"
#include "host/cores.h"
#include "host/front.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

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

std::string Extra(const front::InputInfo& in, const std::string& tool) {
  if (in.shape == front::Shape::MultiButton) {
    std::string s;
    for (const std::string& b : in.buttons) s += (s.empty() ? "" : "|") + b;
    return s;
  }
  if (in.IsImage()) {
    std::string s = in.mainLink ? "link " + std::to_string(in.mainLink) : "control";
    s += in.required ? ", required" : ", optional";
    const std::string pass = ExpectedPass(tool, in.id);
    return s + (pass.empty() ? "" : "; " + pass);
  }
  return "";
}

struct Assignment {
  std::string id, value;
  bool image;
};

// One request to run: a frame of a sequence (or the single run), one view.
struct Task {
  std::optional<int> frame;
  std::string view;
  std::vector<Assignment> assignments;  // patterns filled in
  std::string output, preview;
};

std::string Name(const Task& t) {
  std::string s = t.frame ? "frame " + std::to_string(*t.frame) : std::string();
  if (!t.view.empty()) s += (s.empty() ? "view " : ", view ") + t.view;
  return s;
}

std::string Fill(const std::string& path, const Task& t) {
  std::string p = t.frame ? WithFrame(path, *t.frame) : path;
  return t.view.empty() ? p : WithView(p, t.view);
}

// A failure of one task, kept to report the first in frame order.
struct Failure {
  size_t index;
  int code;
  std::string message;
};

// The tool set no output while a file was asked for.
class NoOutput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Reading = std::map<std::string, ReadOptions>;  // by image input id

// Gives the tool a task's values and images. The image files are read at once: a file's
// reading spreads over the cores only in part (its blocks decode on OpenEXR's pool, the rest
// runs on the reading thread), so a tool of two inputs read one after the other took about
// twice the time of one. A failure is reported for the first failing input in the task's
// order, whichever read failed first.
void SetInputs(front::Tool& tool, const Task& t, const Reading& reading) {
  std::vector<const Assignment*> images;
  for (const Assignment& a : t.assignments) {
    if (a.image) {
      images.push_back(&a);
    } else {
      tool.SetText(a.id, a.value);
    }
  }
  std::vector<front::ImageRef> read(images.size());
  std::vector<std::exception_ptr> failed(images.size());
  tbb::parallel_for(size_t{0}, images.size(), [&](size_t i) {
    try {
      read[i] = ReadImage(images[i]->value, reading.at(images[i]->id));
    } catch (...) {
      failed[i] = std::current_exception();
    }
  });
  for (size_t i = 0; i < images.size(); ++i) {
    if (failed[i]) {
      try {
        std::rethrow_exception(failed[i]);
      } catch (const FileError& e) {
        throw FileError("\"" + images[i]->id + "\": " + e.what());
      }
    }
    tool.SetImage(images[i]->id, std::move(read[i]));
  }
}

// Runs one task on `tool`; returns the exit code, printing what the single run shows.
int RunTask(front::Tool& tool, const Task& t, const RunOptions& o, const Reading& reading,
            bool single) {
  tool.Reset();
  SetInputs(tool, t, reading);
  front::RunResult result = tool.Run(o.threads);
  if (single) {
    for (const auto& [id, value] : result.shown)
      std::cout << id << '=' << front::FormatNumber(value) << '\n';
  }
  if (o.stats && result.output) {
    std::ostringstream s;
    PrintStats(s, *result.output);
    std::cout << (single ? "" : Name(t) + "\n") << s.str();
  }
  std::cout.flush();
  if (!result.output) {
    if (t.output.empty() && t.preview.empty()) return kDone;
    throw NoOutput(tool.Op().Reg()->ID().str() +
                   " set no output for this request; nothing written to \"" +
                   (t.output.empty() ? t.preview : t.output) + "\"");
  }
  if (!t.output.empty())
    WriteImage(t.output, *result.output,
               WriteOptions{o.type, o.outputColorspace, false, o.compression});
  if (!t.preview.empty())
    WritePreview(t.preview, *result.output, o.exposure, o.previewAlpha, o.outputColorspace);
  return kDone;
}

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

std::vector<Task> MakeTasks(const RunOptions& o, const std::vector<Assignment>& assignments) {
  bool viewed = HasViewPattern(o.output) || HasViewPattern(o.preview);
  for (const Assignment& a : assignments) {
    if (!a.image) continue;
    viewed = viewed || HasViewPattern(a.value);
  }
  std::vector<std::optional<int>> frames{std::nullopt};
  if (!o.frames.empty()) {
    std::vector<int> list;
    try {
      list = ParseFrames(o.frames);
      if (!o.chunk.empty()) {
        int k = 0, n = 0;
        char slash = 0, extra = 0;
        std::istringstream in(o.chunk);
        if (!(in >> k >> slash >> n) || slash != '/' || (in >> extra))
          throw std::invalid_argument("--chunk \"" + o.chunk + "\": write K/N, as 2/10");
        list = ChunkOf(list, k, n);
      }
    } catch (const std::invalid_argument& e) {
      throw front::Refused(std::string("--frames: ") + e.what());
    }
    frames.assign(list.begin(), list.end());
  } else if (!o.chunk.empty()) {
    throw front::Refused("--chunk needs --frames");
  }
  std::vector<std::string> views{""};
  if (viewed) {
    views.clear();
    std::stringstream in(o.views);
    for (std::string v; std::getline(in, v, ',');)
      if (!v.empty()) views.push_back(v);
    if (views.empty()) throw front::Refused("--views: no view names");
  }
  std::vector<Task> tasks;
  for (const auto& frame : frames)
    for (const std::string& view : views) {
      Task t{frame, view, assignments, "", ""};
      for (Assignment& a : t.assignments)
        if (a.image) a.value = Fill(a.value, t);
      t.output = o.output.empty() ? "" : Fill(o.output, t);
      t.preview = o.preview.empty() ? "" : Fill(o.preview, t);
      tasks.push_back(std::move(t));
    }
  return tasks;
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
  const std::string name = reg.ID().str().substr(reg.ID().str().find('.') + 1);
  for (const front::InputInfo& in : t.Inputs()) {
    std::string def;
    if (in.shape == front::Shape::MultiButton) {
      def = in.defaultButton;
    } else if (in.shape != front::Shape::Label && !in.IsImage()) {
      def = front::FormatNumber(in.defaultValue);
    }
    std::cout << in.id << '\t' << in.name << '\t' << front::ShapeName(in.shape) << '\t' << def
              << '\t' << Limits(in) << '\t' << Extra(in, name) << '\n';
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

int Run(const RunOptions& o) {
  const Registry& reg = front::FindToolOrRefuse(o.tool);
  // OpenEXR compresses and decompresses blocks of lines on its own pool; without one it runs
  // single-threaded, and a ZIP-compressed 1920x1080 frame then takes longer than the tool.
  Imf::setGlobalThreadCount(o.threads > 0 ? o.threads : UsableCores());

  // Every id and every value that is not an image is checked once, before any file is read.
  std::vector<Assignment> assignments;
  {
    front::Tool probe(reg);
    for (const std::string& a : o.assignments) {
      const auto eq = a.find('=');
      if (eq == std::string::npos)
        throw front::Refused("\"" + a + "\": not an ID=VALUE assignment");
      Assignment as{a.substr(0, eq), a.substr(eq + 1), false};
      as.image = probe.Find(as.id).IsImage();
      if (!as.image) probe.SetText(as.id, as.value);
      assignments.push_back(std::move(as));
    }
  }
  const Reading reading = ReadingOptions(o, reg);
  if (!o.output.empty())
    CheckWriteOptions(o.output, WriteOptions{o.type, "", false, o.compression});
  std::vector<Task> tasks = MakeTasks(o, assignments);
  const bool single = tasks.size() == 1 && !tasks.front().frame;

  // A missing input frame is refused before any work.
  for (const Task& t : tasks)
    for (const Assignment& a : t.assignments) {
      std::error_code ec;
      if (a.image && !fs::exists(FilePathOf(a.value), ec))
        throw FileError("\"" + a.id + "\": \"" + FilePathOf(a.value) + "\": no such file" +
                        (t.frame ? " (" + Name(t) + ")"
                         : HasFramePattern(a.value)
                             ? " (without --frames a path is read as it is written, # included)"
                             : ""));
    }
  if (o.skipExisting) {
    std::erase_if(tasks, [](const Task& t) {
      std::error_code ec;
      return !t.output.empty() && fs::exists(t.output, ec);
    });
  }

  Progress progress(tasks.size(), o.quiet || single);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failures_mutex;
  std::vector<Failure> failures;
  // Each worker has its own tool object: the host hands a tool one request at a time.
  auto worker = [&] {
    front::Tool tool(reg);
    for (size_t i; !stop && (i = next.fetch_add(1)) < tasks.size();) {
      int code = kDone;
      std::string message;
      try {
        RunTask(tool, tasks[i], o, reading, single);
        progress.Done(tasks[i]);
        continue;
      } catch (const NoOutput& e) {
        code = kNoOutput, message = e.what();
      } catch (const front::Refused& e) {
        code = kRefused, message = e.what();
      } catch (const FileError& e) {
        code = kRefused, message = e.what();
      } catch (const std::bad_alloc&) {
        code = kFailed, message = "out of memory";
      } catch (const std::exception& e) {
        code = kFailed, message = e.what();
      }
      std::lock_guard lock(failures_mutex);
      failures.push_back({i, code, message});
      stop = true;
    }
  };
  const int wanted = o.jobs > 0 ? o.jobs : DefaultJobs(UsableCores());
  const size_t jobs =
      std::min<size_t>(static_cast<size_t>(wanted), std::max<size_t>(tasks.size(), 1));
  std::vector<std::thread> threads;
  for (size_t j = 1; j < jobs; ++j) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  if (failures.empty()) return kDone;
  const Failure& first =
      *std::min_element(failures.begin(), failures.end(),
                        [](const Failure& a, const Failure& b) { return a.index < b.index; });
  const Task& t = tasks[first.index];
  std::cerr << "kestrin: " << (single ? "" : Name(t) + ": ") << first.message << '\n';
  return first.code;
}

}  // namespace kestrin::cli
