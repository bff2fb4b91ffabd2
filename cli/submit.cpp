#include "cli/submit.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "cli/paths.h"
#include "cli/sequence.h"
#include "files/image_file.h"
#include "host/front.h"

extern char** environ;

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

using front::Quoted;

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  const size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// A text that goes into a scheduler directive as it is: letters, digits and a few marks only,
// so that it cannot end the directive and start another line.
void CheckPlain(const std::string& option, const std::string& value, const std::string& marks) {
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string::npos;
  });
  if (!plain)
    throw front::Refused(option + " " + Quoted(value) + ": use letters, digits and " + marks +
                         " only");
}

// A program run without a shell, its output collected.
struct Ran {
  int code = -1;  // its exit code; -1 when it could not be started or was ended by a signal
  std::string out, err;
};

Ran RunProgram(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, "", std::strerror(errno)};
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return {-1, "", std::strerror(errno)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]), close(err[1]);
  Ran ran;
  if (spawned != 0) {
    close(out[0]), close(err[0]);
    ran.err = argv[0] + ": " + std::strerror(spawned);
    return ran;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// What went wrong with a scheduler command, in its own words.
std::string Failed(const std::string& what, const Ran& ran) {
  std::string why = Trim(ran.err.empty() ? ran.out : ran.err);
  return what + " failed" + (why.empty() ? "" : ": " + why);
}

class Slurm : public Scheduler {
 public:
  std::string Script(const JobSpec& job, const std::string& head) const override {
    std::ostringstream s;
    s << "#!/bin/sh\n" << head;
    s << "#SBATCH --job-name=" << job.name << '\n';
    s << "#SBATCH --array=1-" << job.tasks << '\n';
    s << "#SBATCH --output=" << LogDirective(job) << '\n';
    if (job.cpusPerTask > 0) s << "#SBATCH --cpus-per-task=" << job.cpusPerTask << '\n';
    if (!job.partition.empty()) s << "#SBATCH --partition=" << job.partition << '\n';
    if (!job.time.empty()) s << "#SBATCH --time=" << job.time << '\n';
    if (job.requeue) s << "#SBATCH --requeue\n";
    // The task's number comes from the scheduler, the number of tasks from this script: a task
    // resubmitted alone is an array of one.
    s << "task=${SLURM_ARRAY_TASK_ID:?this script runs as a task of a Slurm array job}\n";
    s << "exec";
    for (const std::string& word : job.command) s << ' ' << ShellQuote(word);
    s << " --chunk \"$task/" << job.tasks << "\" --skip-existing"
      << " --threads \"${SLURM_CPUS_PER_TASK:-1}\" --jobs 1\n";
    return s.str();
  }

  std::string Submit(const JobSpec& job) const override {
    const Ran ran =
        RunProgram({"sbatch", "--parsable", "--array=1-" + std::to_string(job.tasks), job.script});
    if (ran.code != 0) {
      if (ran.code < 0 && ran.out.empty() && ran.err.find("No such file") != std::string::npos)
        throw std::runtime_error("sbatch: not found; Slurm's commands are not installed here" +
                                 std::string(" (scripts/deps.sh farm installs them)"));
      throw std::runtime_error(Failed("sbatch", ran));
    }
    // --parsable: the id, then ";cluster" on a multi-cluster set-up.
    const std::string line = Trim(ran.out);
    const std::string id = line.substr(0, line.find(';'));
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("sbatch answered " + Quoted(line) + ", not a job id");
    return id;
  }

  std::string ScriptOf(const std::string& job) const override {
    const size_t digits = std::min(job.find_first_not_of("0123456789"), job.size());
    const std::string task = job.substr(digits);
    if (digits == 0 ||
        !(task.empty() || (task.size() > 1 && task[0] == '_' &&
                           task.find_first_not_of("0123456789", 1) == std::string::npos)))
      throw front::Refused(Quoted(job) + ": neither a job script nor a job id (JOB or JOB_TASK)");
    const Ran ran = RunProgram({"scontrol", "show", "job", job});
    // Each field on its own line here; Command= holds the script's path, blanks and all.
    const std::string key = "\n   Command=";
    const size_t at = ("\n" + ran.out).find(key);
    if (ran.code != 0 || at == std::string::npos)
      throw front::Refused(Failed("scontrol show job " + job, ran) +
                           " (give the job script's path, in .kestrin-jobs beside the outputs)");
    const size_t begin = at + key.size() - 1;
    return ran.out.substr(begin, ran.out.find('\n', begin) - begin);
  }

  std::string ResubmitCommand(const std::string& script, const std::string& task) const override {
    return "sbatch --array=" + task + " " + ShellQuote(script);
  }

  std::string QueueCommand(const std::string& job) const override { return "squeue -r -j " + job; }

 private:
  // sbatch reads a double-quoted value with \" for a quote; % starts a file name pattern
  // (%A the array's job id, %a the task) unless doubled. A backslash anywhere turns every
  // pattern off, so a folder holding one is refused before this.
  static std::string LogDirective(const JobSpec& job) {
    std::string s = "\"";
    for (char c : job.logs + "/" + fs::path(job.script).stem().string()) {
      if (c == '"') s += '\\';
      if (c == '%') s += '%';
      s += c;
    }
    return s + ".%A_%a.log\"";
  }
};

// The job record at the head of every script, read back by --status.
constexpr const char* kFramesKey = "# kestrin-frames: ";
constexpr const char* kTasksKey = "# kestrin-tasks: ";
constexpr const char* kOutputKey = "# kestrin-output: ";
constexpr const char* kViewsKey = "# kestrin-views: ";

std::string Head(const JobSpec& job, const Scheduler& scheduler) {
  std::ostringstream s;
  s << "# " << job.tool << " over frames " << job.frames << " in " << job.tasks
    << " tasks, written by kestrin submit.\n"
    << "# Each task leaves the frames already written: a task that was cancelled, killed or\n"
    << "# requeued is resumed by submitting it again, as\n"
    << "#   " << scheduler.ResubmitCommand(job.script, "K") << '\n'
    << kFramesKey << job.frames << '\n'
    << kTasksKey << job.tasks << '\n'
    << kOutputKey << job.output << '\n'
    << kViewsKey << job.views << '\n';
  return s.str();
}

// "PATH" or "PATH:LAYER" with its file made absolute.
std::string AbsoluteSpec(const std::string& spec) {
  const std::string file = FilePathOf(spec);
  const std::string rest = spec.compare(0, file.size(), file) == 0 ? spec.substr(file.size()) : "";
  return fs::absolute(file).string() + rest;
}

std::string SelfPath() {
  std::error_code ec;
  const fs::path exe = ExecutablePath(ec);
  if (ec) throw std::runtime_error("cannot find the kestrin binary itself (/proc/self/exe)");
  return exe.string();
}

std::string TimeStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Writes `text` whole as a new file at `path`: false when the name is taken, which is never
// replaced.
bool WriteNew(const std::string& path, const std::string& text) {
  const fs::path target(path);
  std::string tmp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmp.data());
  if (fd < 0) throw FileError(Quoted(path) + ": cannot be written (" + std::strerror(errno) + ")");
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);
  if (close(fd) != 0 || !written) {
    unlink(tmp.c_str());
    throw FileError(Quoted(path) + ": cannot be written");
  }
  const bool linked = link(tmp.c_str(), path.c_str()) == 0;
  const int error = errno;
  unlink(tmp.c_str());
  if (!linked && error != EEXIST)
    throw FileError(Quoted(path) + ": cannot be written (" + std::strerror(error) + ")");
  return linked;
}

// The views `path` is run for: those of the list when it holds a view pattern, else none.
std::vector<std::string> Views(const std::string& path, const std::string& views) {
  if (!HasViewPattern(path)) return {""};
  return ViewNames(views);
}

std::string Fill(const std::string& path, int frame, const std::string& view) {
  const std::string p = WithFrame(path, frame);
  return view.empty() ? p : WithView(p, view);
}

int Status(const std::string& what, const Scheduler& scheduler) {
  std::error_code ec;
  const bool isScript = fs::is_regular_file(what, ec);
  const std::string script = isScript ? what : scheduler.ScriptOf(what);
  std::ifstream in(script);
  if (!in) throw FileError(Quoted(script) + ": cannot be read");
  std::map<std::string, std::string> record;
  for (std::string line; std::getline(in, line);)
    for (const char* key : {kFramesKey, kTasksKey, kOutputKey, kViewsKey})
      if (line.rfind(key, 0) == 0) record.emplace(key, line.substr(std::strlen(key)));
  int tasks = 0;
  try {
    tasks = std::stoi(record.at(kTasksKey));
  } catch (const std::exception&) {
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");
  }
  const std::string& output = record[kOutputKey];
  std::vector<int> frames;
  try {
    frames = ParseFrames(record[kFramesKey]);
  } catch (const std::invalid_argument&) {
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");
  }
  const std::vector<std::string> views = Views(output, record[kViewsKey]);
  if (tasks < 1 || output.empty() || views.empty())
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");

  size_t done = 0;
  std::ostringstream lines;
  std::vector<int> incomplete;
  for (int k = 1; k <= tasks; ++k) {
    size_t taskDone = 0, taskTotal = 0;
    std::vector<int> missing;
    for (int f : ChunkOf(frames, k, tasks)) {
      bool whole = true;
      for (const std::string& v : views) {
        ++taskTotal;
        if (fs::exists(Fill(output, f, v), ec)) {
          ++taskDone;
        } else {
          whole = false;
        }
      }
      if (!whole) missing.push_back(f);
    }
    done += taskDone;
    lines << "task " << k << ": " << taskDone << '/' << taskTotal;
    if (!missing.empty()) {
      incomplete.push_back(k);
      lines << ", missing frame" << (missing.size() > 1 ? "s" : "");
      for (size_t i = 0; i < std::min<size_t>(missing.size(), 8); ++i) lines << ' ' << missing[i];
      if (missing.size() > 8) lines << " ...";
    }
    lines << '\n';
  }
  const size_t total = frames.size() * views.size();
  std::cout << script << ": " << done << '/' << total << " outputs done\n" << lines.str();
  if (!isScript) std::cout << "queue: " << scheduler.QueueCommand(what) << '\n';
  if (!incomplete.empty()) {
    std::string list;
    for (int k : incomplete) list += (list.empty() ? "" : ",") + std::to_string(k);
    std::cout << "a task that stopped resumes with: " << scheduler.ResubmitCommand(script, list)
              << '\n';
  }
  return kDone;
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_-+./,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string s = "'";
  for (char c : word) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

const Scheduler& SchedulerNamed(const std::string& name) {
  static const Slurm slurm;
  if (name == "slurm") return slurm;
  throw front::Refused("--scheduler " + Quoted(name) + ": no such scheduler (schedulers: slurm)");
}

std::string ScriptText(const JobSpec& job, const Scheduler& scheduler) {
  return scheduler.Script(job, Head(job, scheduler));
}

JobSpec PrepareJob(const SubmitOptions& options) {
  const RunOptions& o = options.run;
  SchedulerNamed(options.scheduler);  // an unknown one is refused before anything else
  const Registry& reg = front::FindToolOrRefuse(o.tool);
  if (o.frames.empty()) throw front::Refused("submit needs --frames: the tasks split the range");
  std::vector<int> frames;
  try {
    frames = ParseFrames(o.frames);
  } catch (const std::invalid_argument& e) {
    throw front::Refused(std::string("--frames: ") + e.what());
  }
  if (o.output.empty() || !HasFramePattern(o.output))
    throw front::Refused(
        "submit needs -o with a frame pattern (#, @ or %d): every frame writes "
        "its own file, which is how a resubmitted task knows what is done");
  if (HasLineBreak(o.output) || HasLineBreak(o.views))
    throw front::Refused("-o and --views: a line break cannot be part of a farm job's record");

  JobSpec job;
  job.tool = front::IdName(reg.ID().str());
  job.frames = o.frames;
  job.output = fs::absolute(o.output).string();
  job.views = o.views;
  job.command = {SelfPath(), "run", o.tool};
  {
    // Every id and value is checked here, as the run would, before anything is written.
    std::vector<std::string> images;
    for (const Assignment& a : CheckAssignments(reg, o.assignments)) {
      if (a.image) images.push_back(AbsoluteSpec(a.value));
      job.command.push_back(a.id + "=" + (a.image ? images.back() : a.value));
    }
    // A missing input frame is refused now, not when its task starts.
    if (Views(o.output, o.views).empty()) throw front::Refused("--views: no view names");
    for (const std::string& spec : images) {
      const std::vector<std::string> views = Views(spec, o.views);
      if (views.empty()) throw front::Refused("--views: no view names");
      for (int f : frames)
        for (const std::string& v : views) {
          const std::string file = FilePathOf(Fill(spec, f, v));
          std::error_code ec;
          if (!fs::exists(file, ec))
            throw FileError(Quoted(file) + ": no such file (frame " + std::to_string(f) + ")");
        }
    }
  }
  job.command.insert(job.command.end(), {"-o", job.output, "--frames", o.frames});
  if (!o.preview.empty())
    job.command.insert(job.command.end(), {"--preview", fs::absolute(o.preview).string()});
  job.command.insert(job.command.end(), options.passedOn.begin(), options.passedOn.end());

  // No task without a frame, and no more than the scheduler takes in one array.
  const size_t wanted = options.tasks > 0 ? static_cast<size_t>(options.tasks)
                                          : (frames.size() + kFramesPerTask - 1) / kFramesPerTask;
  job.tasks = static_cast<int>(std::clamp<size_t>(
      wanted, 1, std::min<size_t>(frames.size(), static_cast<size_t>(kMaxTasks))));
  job.cpusPerTask = options.cpusPerTask;
  job.name = options.name.empty() ? "kestrin-" + job.tool : options.name;
  CheckPlain("--name", job.name, "._-");
  if (!options.partition.empty()) CheckPlain("--partition", options.partition, "._-,");
  if (!options.time.empty()) CheckPlain("--time", options.time, ":-");
  job.partition = options.partition;
  job.time = options.time;
  job.requeue = options.requeue;

  const fs::path outDir = fs::path(job.output).parent_path();
  std::error_code ec;
  if (!fs::is_directory(outDir, ec))
    throw FileError(Quoted(job.output) + ": the folder does not exist");
  job.logs = (outDir / ".kestrin-jobs").string();
  if (std::any_of(job.logs.begin(), job.logs.end(), [](char c) {
        return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      }))
    throw front::Refused(Quoted(job.logs) +
                         ": the scheduler cannot name a log in a folder whose path holds a "
                         "backslash or a control character");
  job.script = job.logs + "/" + job.name + "." + TimeStamp() + ".sh";
  return job;
}

int Submit(const SubmitOptions& options) {
  const Scheduler& scheduler = SchedulerNamed(options.scheduler);
  if (!options.status.empty()) return Status(options.status, scheduler);
  if (options.run.tool.empty()) throw front::Refused("submit needs a TOOL (or --status JOB)");
  JobSpec job = PrepareJob(options);
  if (options.dryRun) {
    std::cout << ScriptText(job, scheduler);
    return kDone;
  }
  std::error_code ec;
  fs::create_directories(job.logs, ec);
  if (ec) throw FileError(Quoted(job.logs) + ": cannot be made (" + ec.message() + ")");
  // The script names itself (its resubmit line, its logs): a name already taken is written
  // under the next free one.
  const std::string planned = job.script.substr(0, job.script.size() - 3);
  for (int n = 2; !WriteNew(job.script, ScriptText(job, scheduler)); ++n) {
    if (n > 1000) throw FileError(Quoted(planned + ".sh") + ": no free name beside it");
    job.script = planned + "." + std::to_string(n) + ".sh";
  }
  std::string id;
  try {
    id = scheduler.Submit(job);
  } catch (...) {
    fs::remove(job.script, ec);  // nothing runs it
    throw;
  }
  const std::string stem = fs::path(job.script).stem().string();
  std::cout << "submitted job " << id << ": " << job.frames << ", "
            << ParseFrames(job.frames).size() << " frames in " << job.tasks << " tasks\n"
            << "script:   " << job.script << '\n'
            << "logs:     " << job.logs << '/' << stem << '.' << id << "_K.log\n"
            << "progress: " << ShellQuote(job.command.front()) << " submit --status " << id << '\n'
            << "resume:   " << scheduler.ResubmitCommand(job.script, "K") << '\n';
  return kDone;
}

}  // namespace kestrin::cli
