#include "cli/submit.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "cli/tasks.h"
#include "files/image_file.h"
#include "host/front.h"

namespace kestrin::cli {

using host::Registry;

namespace {

namespace fs = std::filesystem;

using front::Quoted;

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

// With --verify-existing a frame counts as done only when its output decodes, as the tasks'
// runs with --verify-existing check it.
int Status(const std::string& what, const Scheduler& scheduler, DoneCheck verify) {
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
  try {
    ParseFrames(record[kFramesKey]);
  } catch (const std::invalid_argument&) {
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");
  }
  if (tasks < 1 || output.empty() ||
      (HasViewPattern(output) && ViewNames(record[kViewsKey]).empty()))
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");

  // Each task's frames and outputs as its own run works them out (--chunk K/N), each output
  // done as that run's --skip-existing sees it: a frame cut short is not done.
  size_t done = 0, total = 0;
  std::ostringstream lines;
  std::vector<int> incomplete;
  for (int k = 1; k <= tasks; ++k) {
    const std::string chunk = std::to_string(k) + "/" + std::to_string(tasks);
    size_t taskDone = 0, taskTotal = 0;
    std::vector<int> missing;
    for (const Task& t :
         MakeTasks({record[kFramesKey], chunk, record[kViewsKey], {}, output, ""})) {
      ++taskTotal;
      if (Done(t, nullptr, verify)) {
        ++taskDone;
      } else if (missing.empty() || missing.back() != *t.frame) {
        missing.push_back(*t.frame);
      }
    }
    done += taskDone;
    total += taskTotal;
    lines << "task " << k << ": " << taskDone << '/' << taskTotal;
    if (!missing.empty()) {
      incomplete.push_back(k);
      lines << ", missing frame" << (missing.size() > 1 ? "s" : "");
      for (size_t i = 0; i < std::min<size_t>(missing.size(), 8); ++i) lines << ' ' << missing[i];
      if (missing.size() > 8) lines << " ...";
    }
    lines << '\n';
  }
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

std::string ScriptText(const JobSpec& job, const Scheduler& scheduler) {
  return scheduler.Script(job, Head(job, scheduler));
}

JobSpec PrepareJob(const SubmitOptions& options) {
  const RunOptions& o = options.run;
  SchedulerNamed(options.scheduler);  // an unknown one is refused before anything else
  const Registry& reg = front::FindToolOrRefuse(o.tool);
  if (o.frames.empty()) throw front::Refused("submit needs --frames: the tasks split the range");
  const std::vector<int> frames = FramesOf(o.frames, "");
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
  // Every id and value is checked here, as the run would, before anything is written; and every
  // input of every frame as each task's run checks it before any work, so that a missing frame
  // or an input that is no regular file is refused now, not when its task starts.
  std::vector<Assignment> assignments = CheckAssignments(reg, o.assignments);
  for (Assignment& a : assignments) {
    if (a.image) a.value = AbsoluteSpec(a.value);
    job.command.push_back(a.id + "=" + a.value);
  }
  const std::string preview = o.preview.empty() ? "" : fs::absolute(o.preview).string();
  CheckInputs({o.frames, "", o.views, assignments, job.output, preview});
  job.command.insert(job.command.end(), {"-o", job.output, "--frames", o.frames});
  if (!preview.empty()) job.command.insert(job.command.end(), {"--preview", preview});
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
  if (!options.status.empty())
    return Status(options.status, scheduler,
                  options.run.verifyExisting ? DoneCheck::Decode : DoneCheck::Structure);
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
