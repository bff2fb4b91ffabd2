#include "cli/schedulers/slurm.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/front.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

using front::Quoted;

class Slurm : public Scheduler {
 public:
  std::string Script(const JobSpec& job, const std::string& head) const override {
    std::ostringstream s;
    s << "#!/bin/sh\n" << head;
    s << "#SBATCH --job-name=" << job.name << '\n';
    s << "#SBATCH --array=1-" << job.tasks << '\n';
    s << "#SBATCH --output=" << LogDirective(job) << '\n';
    // A requeued task writes on after its first run rather than over it.
    s << "#SBATCH --open-mode=append\n";
    if (job.cpusPerTask > 0) s << "#SBATCH --cpus-per-task=" << job.cpusPerTask << '\n';
    if (!job.partition.empty()) s << "#SBATCH --partition=" << job.partition << '\n';
    if (!job.time.empty()) s << "#SBATCH --time=" << job.time << '\n';
    if (!job.memory.empty()) s << "#SBATCH --mem=" << job.memory << '\n';
    if (!job.account.empty()) s << "#SBATCH --account=" << job.account << '\n';
    if (!job.qos.empty()) s << "#SBATCH --qos=" << job.qos << '\n';
    if (!job.constraint.empty()) s << "#SBATCH --constraint=" << job.constraint << '\n';
    if (job.exclusive) s << "#SBATCH --exclusive\n";
    if (job.requeue) s << "#SBATCH --requeue\n";
    for (const std::string& a : job.schedulerArgs) s << "#SBATCH " << a << '\n';
    // The task's number comes from the scheduler, the number of tasks from this script: a task
    // resubmitted alone is an array of one.
    s << "task=${SLURM_ARRAY_TASK_ID:?this script runs as a task of a Slurm array job}\n";
    // What the binary needs, as it was where the job was submitted: the scheduler may start
    // tasks with an environment of its own.
    for (const auto& [name, value] : job.environment)
      s << "export " << name << '=' << ShellQuote(value) << '\n';
    // Each run of a task is headed in its log, which a requeue appends to.
    const std::string total = std::to_string(job.tasks);
    s << "node=${SLURMD_NODENAME:-$(hostname)}\n";
    s << "echo \"kestrin task $task/" << total
      << ": node $node, started $(date '+%Y-%m-%d %H:%M:%S %z')"
      << ", attempt $((${SLURM_RESTART_COUNT:-0} + 1)), job ${SLURM_ARRAY_JOB_ID:-?}\"\n";
    // A binary the node cannot run fails here, said in the log, before any frame.
    const std::string binary = ShellQuote(job.command.front());
    s << "why=$(" << binary << " --version 2>&1) || {\n"
      << "  code=$?\n"
      << "  echo \"kestrin task $task/" << total << ": \"" << binary
      << "\" does not run on $node (exit $code): $why\" >&2\n"
      << "  exit $code\n"
      << "}\n";
    // The nodes' hosts where no task of a job of this script runs: temporaries of this task's
    // frames that an earlier run of it left there (a node that failed, a task killed) are
    // stale. Without Slurm's commands on the node, none.
    s << "gone=$( (sinfo -h -N -o 'node %N %n'; squeue -h -t RUNNING,COMPLETING,SUSPENDED,"
         "CONFIGURING -o 'busy %B %o') 2> /dev/null |\n"
      << "  awk -v script=" << ShellQuote(job.script) << " -v self=\"$node\" '\n"
      << "    $1 == \"node\" { host[$2] = $3 }\n"
      << "    $1 == \"busy\" { c = $0; sub(/^busy [^ ]* /, \"\", c); if (c == script) busy[$2] = 1 "
         "}\n"
      << "    END { for (n in host) if (!(n in busy) && n != self) { printf \"%s%s\", s, host[n]; "
         "s = \",\" } }')\n";
    s << "exec";
    for (const std::string& word : job.command) s << ' ' << ShellQuote(word);
    s << " --chunk \"$task/" << job.tasks << "\" --skip-existing"
      << " --threads \"${SLURM_CPUS_PER_TASK:-1}\" --jobs 1 ${gone:+--gone-hosts} "
         "${gone:+\"$gone\"}\n";
    return s.str();
  }

  std::string Submit(const JobSpec& job) const override {
    std::vector<std::string> argv = {"sbatch", "--parsable",
                                     "--array=1-" + std::to_string(job.tasks)};
    std::string dependency;
    for (const auto& [kind, jobs] :
         {std::pair{"afterok", &job.afterOk}, {"afterany", &job.afterAny}})
      if (!jobs->empty()) {
        dependency += (dependency.empty() ? "" : ",") + std::string(kind);
        for (const std::string& id : *jobs) dependency += ":" + id;
      }
    // A dependency that can no longer be met (a job it waits for failed) ends this one rather
    // than leaving it pending for ever.
    if (!dependency.empty())
      argv.insert(argv.end(), {"--dependency=" + dependency, "--kill-on-invalid-dep=yes"});
    argv.push_back(job.script);
    const Ran ran = RunProgram(argv);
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

  std::map<int, TaskState> Tasks(const std::string& script,
                                 const std::vector<std::string>& jobs) const override {
    std::map<int, TaskState> tasks;
    std::set<std::string> ids(jobs.begin(), jobs.end());
    // The queue: every task of an array on a line of its own; the command last, as it may
    // hold the separator.
    const Ran queue = RunProgram({"squeue", "-h", "-r", "-o", "%F|%K|%T|%N|%o"});
    if (queue.code != 0) throw std::runtime_error(Failed("squeue", queue));
    std::istringstream lines(queue.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      size_t at = 0;
      for (int i = 0; i < 4; ++i) {
        const size_t bar = line.find('|', at);
        if (bar == std::string::npos) break;
        f.push_back(line.substr(at, bar - at));
        at = bar + 1;
      }
      if (f.size() != 4 || line.substr(at) != script) continue;
      const int k = Number(f[1]);
      if (k < 1) continue;
      TaskState& t = tasks[k];
      t = {f[0], f[2], true, false, -1, 0, f[3]};
      ids.insert(f[0]);
    }
    for (auto& [k, t] : Finished(ids))
      if (!tasks.count(k)) tasks[k] = t;
    return tasks;
  }

  std::string ResubmitCommand(const std::string& script, const std::string& task,
                              const std::string& time) const override {
    return "sbatch " + (time.empty() ? "" : "--time=" + time + " ") + "--array=" + task + " " +
           ShellQuote(script);
  }

  std::string QueueCommand(const std::string& job) const override { return "squeue -r -j " + job; }

 private:
  static int Number(const std::string& s) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::stoi(s);
  }

  static long long Id(const std::string& s) {
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::stoll(s);
  }

  // The last end of each task of these jobs: from accounting where there is any, otherwise
  // from the job completion log. The newest job's record of a task is the one that counts.
  static std::map<int, TaskState> Finished(const std::set<std::string>& ids) {
    std::map<int, TaskState> ended;
    if (ids.empty()) return ended;
    auto keep = [&](int k, const TaskState& t) {
      if (k < 1) return;
      auto it = ended.find(k);
      if (it == ended.end() || Id(it->second.job) <= Id(t.job)) ended[k] = t;
    };
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
    const Ran acct = RunProgram({"sacct", "-n", "-P", "-X", "-j", list, "-o",
                                 "JobID,State,ElapsedRaw,TimelimitRaw,NodeList"});
    if (acct.code == 0) {
      std::istringstream lines(acct.out);
      for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string w; std::getline(fields, w, '|');) f.push_back(w);
        if (f.size() < 5) continue;
        const size_t bar = f[0].find('_');
        if (bar == std::string::npos) continue;
        TaskState t = Ended(f[0].substr(0, bar), f[1]);
        t.seconds = Number(f[2]);
        t.limitMinutes = std::max(0, Number(f[3]));
        t.node = f[4];
        keep(Number(f[0].substr(bar + 1)), t);
      }
      return ended;
    }
    // No accounting: the completion log, when the cluster keeps one in a file.
    const Ran config = RunProgram({"scontrol", "show", "config"});
    std::string type, location;
    std::istringstream lines(config.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
      if (key == "JobCompType") type = value;
      if (key == "JobCompLoc") location = value;
    }
    if (type != "jobcomp/filetxt") return ended;
    std::ifstream in(location);
    for (std::string line; std::getline(in, line);) {
      std::map<std::string, std::string> f;
      std::istringstream words(line);
      for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos) f[w.substr(0, eq)] = w.substr(eq + 1);
      }
      if (!ids.count(f["ArrayJobId"])) continue;
      TaskState t = Ended(f["ArrayJobId"], f["JobState"]);
      const long long start = Seconds(f["StartTime"]), end = Seconds(f["EndTime"]);
      if (start >= 0 && end >= start) t.seconds = end - start;
      t.limitMinutes = std::max(0, Number(f["TimeLimit"]));
      t.node = f["NodeList"];
      keep(Number(f["ArrayTaskId"]), t);
    }
    return ended;
  }

  static TaskState Ended(const std::string& job, const std::string& state) {
    TaskState t;
    t.job = job;
    t.state = state.substr(0, state.find(' '));  // "CANCELLED by 0"
    // What is queued is the queue's to say: a record here is of a run that ended (a requeued
    // task's first is written as PENDING).
    t.timedOut = t.state == "TIMEOUT";
    return t;
  }

  // "2026-01-31T12:00:00", the controller's local time, as seconds.
  static long long Seconds(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end || *end) return -1;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
  }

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

}  // namespace

const Scheduler& SlurmScheduler() {
  static const Slurm slurm;
  return slurm;
}

}  // namespace kestrin::cli
