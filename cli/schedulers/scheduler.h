// What `kestrin submit` asks of a render farm's scheduler: a job, described whatever runs it,
// and one `Scheduler` per farm (how its batch script reads, how a script is submitted and how a
// job id leads back to its script). Slurm (slurm.h) is the first; a new one is a class of this
// interface, named in SchedulerNamed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::cli {

// What a job is, whatever runs it.
struct JobSpec {
  std::string tool;  // id name
  std::string name;
  std::string script;                // absolute path of the batch script
  std::string logs;                  // the folder of the tasks' logs
  std::vector<std::string> command;  // kestrin run ...: every word but the per-task ones
  std::string frames, output, views;
  int tasks = 1;
  int cpusPerTask = 0;
  std::string partition, time;
  bool requeue = false;
  std::string memory;  // per task, as the scheduler writes it ("4096M"); empty: its default
  std::string account, qos, constraint;
  bool exclusive = false;
  std::vector<std::string> schedulerArgs;  // "--name" or "--name=value", checked
  // Jobs this one waits for: each to end well (afterOk), or to end at all (afterAny). The
  // dependency is given at submission only: a task resubmitted later does not wait again.
  std::vector<std::string> afterOk, afterAny;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the script, in order
};

// A task of a job as the scheduler knows it.
struct TaskState {
  std::string job;             // the job id it last ran or waits under
  std::string state;           // the scheduler's word: PENDING, RUNNING, COMPLETED, TIMEOUT, ...
  bool queued = false;         // pending or running: not to be resubmitted
  bool timedOut = false;       // ended by its time limit
  long long seconds = -1;      // how long it ran, once it ended; -1 unknown
  long long limitMinutes = 0;  // its time limit, 0 none known
  std::string node;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // The whole batch script; `head` is the scheduler-neutral record of the job, to go first.
  virtual std::string Script(const JobSpec& job, const std::string& head) const = 0;
  // Submits a written script; returns the job id.
  virtual std::string Submit(const JobSpec& job) const = 0;
  // The script a job id was submitted from, asked of the scheduler.
  virtual std::string ScriptOf(const std::string& job) const = 0;
  // The tasks of the jobs submitted from `script`, by task number: those in the queue, and the
  // last end of each other task the scheduler recorded. `jobs` are ids known to have run from
  // it (the logs name them). Throws std::runtime_error when the scheduler cannot be asked.
  virtual std::map<int, TaskState> Tasks(const std::string& script,
                                         const std::vector<std::string>& jobs) const = 0;
  // The commands, for a person: resubmitting task K (with a new time limit when `time` is
  // given), showing the queue.
  virtual std::string ResubmitCommand(const std::string& script, const std::string& task,
                                      const std::string& time = "") const = 0;
  virtual std::string QueueCommand(const std::string& job) const = 0;
};

// The scheduler of that name; Refused naming the known ones when there is none.
const Scheduler& SchedulerNamed(const std::string& name);

// One word for a POSIX shell: as it is when it holds nothing the shell would read, otherwise in
// single quotes (`it's $HOME` becomes 'it'\''s $HOME').
std::string ShellQuote(const std::string& word);

// A scheduler's command run without a shell, its output collected.
struct Ran {
  int code = -1;  // its exit code; -1 when it could not be started or was ended by a signal
  std::string out, err;
};
Ran RunProgram(const std::vector<std::string>& argv);

// What went wrong with a scheduler command, in its own words.
std::string Failed(const std::string& what, const Ran& ran);

// `s` without the blanks and line breaks around it.
std::string Trim(const std::string& s);

}  // namespace kestrin::cli
