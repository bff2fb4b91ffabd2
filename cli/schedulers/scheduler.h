// What `kestrin submit` asks of a render farm's scheduler: a job, described whatever runs it,
// and one `Scheduler` per farm (how its batch script reads, how a script is submitted and how a
// job id leads back to its script). Slurm (slurm.h) is the first; a new one is a class of this
// interface, named in SchedulerNamed.
#pragma once

#include <string>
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
  // The commands, for a person: resubmitting task K, showing the queue.
  virtual std::string ResubmitCommand(const std::string& script, const std::string& task) const = 0;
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
