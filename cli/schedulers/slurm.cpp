#include "cli/schedulers/slurm.h"

#include <algorithm>
#include <filesystem>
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

}  // namespace

const Scheduler& SlurmScheduler() {
  static const Slurm slurm;
  return slurm;
}

}  // namespace kestrin::cli
