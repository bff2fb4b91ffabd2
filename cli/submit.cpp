#include "cli/submit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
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

// The job record of a script of kestrin submit, as its head holds it.
struct Record {
  std::string frames, output, views;
  int tasks = 0;
};
Record ReadRecord(const std::string& script) {
  std::ifstream in(script);
  if (!in) throw FileError(Quoted(script) + ": cannot be read");
  std::map<std::string, std::string> record;
  for (std::string line; std::getline(in, line);)
    for (const char* key : {kFramesKey, kTasksKey, kOutputKey, kViewsKey})
      if (line.rfind(key, 0) == 0) record.emplace(key, line.substr(std::strlen(key)));
  Record r{record[kFramesKey], record[kOutputKey], record[kViewsKey], 0};
  try {
    r.tasks = std::stoi(record.at(kTasksKey));
    ParseFrames(r.frames);
  } catch (const std::exception&) {
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");
  }
  if (r.tasks < 1 || r.output.empty() || (HasViewPattern(r.output) && ViewNames(r.views).empty()))
    throw FileError(Quoted(script) + ": not a job script of kestrin submit");
  return r;
}

// "PATH" or "PATH:LAYER" with its file made absolute.
std::string AbsoluteSpec(const std::string& spec) {
  const std::string file = FilePathOf(spec);
  const std::string rest = spec.compare(0, file.size(), file) == 0 ? spec.substr(file.size()) : "";
  return fs::absolute(file).string() + rest;
}

// The binary as the user ran it: `invoked` made absolute, or found on PATH, so that a link
// (an install's bin/kestrin, a "current" release) stays a link on the nodes; the binary itself
// when that path leads to another file.
std::string SelfPath(const std::string& invoked) {
  std::error_code ec;
  const fs::path exe = ExecutablePath(ec);
  if (ec) throw std::runtime_error("cannot find the kestrin binary itself (/proc/self/exe)");
  std::vector<fs::path> candidates;
  if (invoked.find('/') != std::string::npos) {
    candidates.push_back(fs::absolute(invoked, ec).lexically_normal());
  } else if (!invoked.empty()) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
      candidates.push_back(
          fs::absolute(fs::path(dir.empty() ? "." : dir) / invoked, ec).lexically_normal());
  }
  for (const fs::path& p : candidates)
    if (!p.empty() && access(p.c_str(), X_OK) == 0 && fs::equivalent(p, exe, ec)) return p.string();
  return exe.string();
}

// The outputs the jobs of `ids` write, from their kept scripts: inputs this job may read before
// they exist.
std::set<std::string> OutputsOfJobs(const std::vector<std::string>& ids,
                                    const Scheduler& scheduler) {
  std::set<std::string> outputs;
  for (const std::string& id : ids) {
    const Record r = ReadRecord(scheduler.ScriptOf(id));
    for (const Task& t : MakeTasks({r.frames, "", r.views, {}, r.output, ""}))
      outputs.insert(fs::path(t.output).lexically_normal().string());
  }
  return outputs;
}

// Job ids of --after, --after-ok and --after-any: each a number, given once.
std::vector<std::string> JobIds(const std::string& option, const std::vector<std::string>& ids) {
  std::vector<std::string> all;
  for (const std::string& word : ids) {
    std::istringstream parts(word);
    for (std::string id; std::getline(parts, id, ',');) {
      if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        throw front::Refused(option + " " + Quoted(word) + ": give job ids, as JOB[,JOB]");
      if (std::find(all.begin(), all.end(), id) == all.end()) all.push_back(id);
    }
  }
  return all;
}

// --sbatch-arg: "--name" or "--name=value", checked as the other values are, and none of the
// options submit writes itself or that would take the job apart.
void CheckSchedulerArg(const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  const bool named = name.size() > 2 && name.compare(0, 2, "--") == 0 &&
                     std::all_of(name.begin() + 2, name.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
                     });
  if (!named)
    throw front::Refused("--sbatch-arg " + Quoted(arg) +
                         ": give one long option, as --name or --name=value");
  static const std::set<std::string> own = {"--array",
                                            "--output",
                                            "--error",
                                            "--open-mode",
                                            "--job-name",
                                            "--wrap",
                                            "--dependency",
                                            "--mem",
                                            "--time",
                                            "--partition",
                                            "--cpus-per-task",
                                            "--account",
                                            "--qos",
                                            "--constraint",
                                            "--exclusive",
                                            "--requeue",
                                            "--parsable",
                                            "--input",
                                            "--kill-on-invalid-dep"};
  if (own.count(name))
    throw front::Refused("--sbatch-arg " + Quoted(arg) + ": submit sets " + name +
                         " itself (see kestrin submit --help)");
  if (name.size() < arg.size()) CheckPlain("--sbatch-arg", arg, "._-,:=+/@[]*&|!()");
}

// What a task's run needs from the environment, written into the script: the scheduler may
// start tasks with an environment of its own.
std::vector<std::pair<std::string, std::string>> TaskEnvironment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"OCIO", "LD_LIBRARY_PATH", "PYTHONPATH"}) {
    const char* value = std::getenv(name);
    if (value && *value && !HasLineBreak(value)) env.emplace_back(name, value);
  }
  return env;
}

std::optional<long long> FileSystemType(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<long long>(fs.f_type);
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

// The jobs whose tasks logged beside the script, from the logs' names (STEM.JOB_K.log).
std::vector<std::string> LoggedJobs(const std::string& script) {
  const fs::path path(script);
  const std::string stem = path.stem().string() + ".";
  std::set<std::string> jobs;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0)
      continue;
    const std::string rest = name.substr(stem.size(), name.size() - stem.size() - 4);
    const size_t bar = rest.find('_');
    const std::string job = rest.substr(0, bar);
    if (bar != std::string::npos && !job.empty() && job.size() < 19 &&
        job.find_first_not_of("0123456789") == std::string::npos)
      jobs.insert(job);
  }
  return {jobs.begin(), jobs.end()};
}

// "H:MM:SS", or "D-HH:MM:SS" from a day on, as Slurm writes a time.
std::string Clock(long long seconds) {
  char text[48];
  const long long d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60,
                  s = seconds % 60;
  if (d > 0)
    std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:%02lld", d, h, m, s);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  return text;
}

// With --verify-existing a frame counts as done only when its output decodes, as the tasks'
// runs with --verify-existing check it.
int Status(const std::string& what, const Scheduler& scheduler, DoneCheck verify) {
  std::error_code ec;
  const bool isScript = fs::is_regular_file(what, ec);
  const std::string script = isScript ? what : scheduler.ScriptOf(what);
  const Record record = ReadRecord(script);

  // What the queue says of each task; without it, the outputs alone.
  std::map<int, TaskState> states;
  std::string unasked;
  try {
    std::vector<std::string> jobs = LoggedJobs(script);
    if (!isScript) jobs.push_back(what.substr(0, what.find('_')));
    states = scheduler.Tasks(fs::absolute(script).string(), jobs);
  } catch (const std::runtime_error& e) {
    unasked = e.what();
  }

  // Each task's frames and outputs as its own run works them out (--chunk K/N), each output
  // done as that run's --skip-existing sees it: a frame cut short is not done.
  size_t done = 0, total = 0;
  std::ostringstream lines;
  std::vector<int> stopped, queued;
  std::map<std::string, std::vector<int>> timedOut;  // by the raised limit
  for (int k = 1; k <= record.tasks; ++k) {
    const std::string chunk = std::to_string(k) + "/" + std::to_string(record.tasks);
    size_t taskDone = 0, taskTotal = 0;
    std::vector<int> missing;
    for (const Task& t : MakeTasks({record.frames, chunk, record.views, {}, record.output, ""})) {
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
      lines << ", missing frame" << (missing.size() > 1 ? "s" : "");
      for (size_t i = 0; i < std::min<size_t>(missing.size(), 8); ++i) lines << ' ' << missing[i];
      if (missing.size() > 8) lines << " ...";
    }
    const auto state = states.find(k);
    if (state != states.end()) {
      const TaskState& t = state->second;
      lines << ", " << t.state;
      if (t.seconds >= 0 && !t.queued) lines << " after " << Clock(t.seconds);
      if (!t.node.empty() && t.node != "(null)") lines << " on " << t.node;
      lines << " (job " << t.job << ')';
    }
    lines << '\n';
    if (missing.empty()) continue;
    if (state != states.end() && state->second.queued) {
      queued.push_back(k);
    } else if (state != states.end() && state->second.timedOut) {
      // Twice the limit it ran out of (twice its run when the limit is unknown), in minutes.
      const TaskState& t = state->second;
      const long long minutes = t.limitMinutes > 0
                                    ? 2 * t.limitMinutes
                                    : std::max<long long>(1, (2 * t.seconds + 59) / 60);
      timedOut[Clock(minutes * 60)].push_back(k);
    } else {
      stopped.push_back(k);
    }
  }
  auto list = [](const std::vector<int>& tasks) {
    std::string s;
    for (int k : tasks) s += (s.empty() ? "" : ",") + std::to_string(k);
    return s;
  };
  std::cout << script << ": " << done << '/' << total << " outputs done\n" << lines.str();
  if (!isScript) std::cout << "queue: " << scheduler.QueueCommand(what) << '\n';
  if (!unasked.empty())
    std::cout << "the queue was not asked (" << unasked
              << "): resubmit only a task that no longer runs\n";
  if (!queued.empty())
    std::cout << "still queued or running, not to be resubmitted: " << list(queued) << '\n';
  if (!stopped.empty())
    std::cout << "a task that stopped resumes with: "
              << scheduler.ResubmitCommand(script, list(stopped)) << '\n';
  for (const auto& [time, tasks] : timedOut)
    std::cout << "a task that timed out resumes with: "
              << scheduler.ResubmitCommand(script, list(tasks), time) << '\n';
  return kDone;
}

}  // namespace

std::string ScriptText(const JobSpec& job, const Scheduler& scheduler) {
  return scheduler.Script(job, Head(job, scheduler));
}

JobSpec PrepareJob(const SubmitOptions& options) {
  const RunOptions& o = options.run;
  // An unknown scheduler is refused before anything else.
  const Scheduler& scheduler = SchedulerNamed(options.scheduler);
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
  job.command = {SelfPath(options.invokedAs), "run", o.tool};
  // Every id and value is checked here, as the run would, before anything is written; and every
  // input of every frame as each task's run checks it before any work, so that a missing frame
  // or an input that is no regular file is refused now, not when its task starts.
  std::vector<Assignment> assignments = CheckAssignments(reg, o.assignments);
  for (Assignment& a : assignments) {
    if (a.image) a.value = AbsoluteSpec(a.value);
    job.command.push_back(a.id + "=" + a.value);
  }
  const std::string preview = o.preview.empty() ? "" : fs::absolute(o.preview).string();
  job.afterOk = JobIds("--after", options.afterOk);
  job.afterAny = JobIds("--after-any", options.afterAny);
  std::vector<std::string> after = job.afterOk;
  after.insert(after.end(), job.afterAny.begin(), job.afterAny.end());
  // Inputs the jobs waited for write are there when this one starts, not now.
  const std::set<std::string> coming = OutputsOfJobs(after, scheduler);
  CheckInputs({o.frames, "", o.views, assignments, job.output, preview}, coming);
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
  if (!options.account.empty()) CheckPlain("--account", options.account, "._-");
  if (!options.qos.empty()) CheckPlain("--qos", options.qos, "._-");
  if (!options.constraint.empty()) CheckPlain("--constraint", options.constraint, "._-,:&|[]*()!");
  job.account = options.account;
  job.qos = options.qos;
  job.constraint = options.constraint;
  job.exclusive = options.exclusive;
  for (const std::string& arg : options.schedulerArgs) CheckSchedulerArg(arg);
  job.schedulerArgs = options.schedulerArgs;
  job.environment = TaskEnvironment();
  // Each task runs one frame at a time: its memory is the peak of its largest frame. Inputs
  // still to be written cannot be measured, so a job that waits for them asks for none.
  if (options.memory == "none") {
  } else if (!options.memory.empty()) {
    const std::string& m = options.memory;
    const size_t digits = m.find_first_not_of("0123456789");
    const bool size =
        digits > 0 && m.size() < 20 &&
        (digits == std::string::npos ||
         (digits == m.size() - 1 && std::string("KMGTkmgt").find(m.back()) != std::string::npos));
    if (!size)
      throw front::Refused("--mem " + Quoted(options.memory) +
                           ": a size in MiB, or with K, M, G or T (8G), or none");
    job.memory = options.memory;
  } else if (coming.empty()) {
    const long long peak = PeakFrameBytes(o);
    if (peak > 0) job.memory = std::to_string(TaskMemoryMiB(peak)) + "M";
  }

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

long long TaskMemoryMiB(long long frameBytes) {
  constexpr long long kMiB = 1 << 20;
  return (frameBytes + frameBytes / 4 + kMiB - 1) / kMiB + 64;
}

bool LocalBesideShared(long long binaryFs, long long outputFs) {
  // NFS, SMB and CIFS, Lustre, GPFS, CephFS, BeeGFS, AFS.
  const auto network = [](long long type) {
    for (long long t : {0x6969LL, 0x517BLL, 0xFF534D42LL, 0xFE534D42LL, 0x0BD00BD0LL, 0x47504653LL,
                        0x00C36400LL, 0x19830326LL, 0x5346414FLL})
      if (type == t) return true;
    return false;
  };
  return network(outputFs) && !network(binaryFs);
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
  // Nodes that share the outputs on network storage but not the binary's disk cannot run it.
  const auto binaryFs = FileSystemType(job.command.front());
  const auto outputFs = FileSystemType(fs::path(job.output).parent_path().string());
  if (binaryFs && outputFs && LocalBesideShared(*binaryFs, *outputFs))
    std::cerr << "kestrin: warning: " << Quoted(job.command.front())
              << " is on a local disk while the outputs are on network storage: the nodes may "
                 "not have it (each task checks that it runs before its first frame)\n";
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
            << "script:   " << job.script << '\n';
  if (!job.afterOk.empty() || !job.afterAny.empty()) {
    std::cout << "waits for:";
    for (const std::string& j : job.afterOk) std::cout << ' ' << j << " (to end well)";
    for (const std::string& j : job.afterAny) std::cout << ' ' << j << " (to end)";
    std::cout << '\n';
  }
  std::cout << "memory:   "
            << (job.memory.empty() ? "the scheduler's default" : job.memory + " a task") << '\n'
            << "logs:     " << job.logs << '/' << stem << '.' << id << "_K.log\n"
            << "progress: " << ShellQuote(job.command.front()) << " submit --status " << id << '\n'
            << "resume:   " << scheduler.ResubmitCommand(job.script, "K") << '\n';
  return kDone;
}

}  // namespace kestrin::cli
