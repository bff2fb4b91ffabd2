// `kestrin submit`: a sequence run sent to a render farm's scheduler as one array job.
//
// The job is one batch script, written into `.kestrin-jobs/` beside the outputs and kept there
// for the record. Task K of N runs `kestrin run ... --chunk K/N --skip-existing --jobs 1`
// through `exec`, with the binary that wrote the script and absolute paths, so that:
// - N is part of the script: a task resubmitted alone still runs its own frames;
// - a task cancelled, killed or requeued and submitted again writes only its missing frames;
// - the scheduler's signals reach `kestrin` itself, which removes its temporary files.
//
// Slurm is the first scheduler; each one is a `Scheduler` (schedulers/scheduler.h): how its
// script reads, how a script is submitted and how a job id leads back to its script.
#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/schedulers/scheduler.h"

namespace kestrin::cli {

struct SubmitOptions {
  RunOptions run;  // what every task runs; the chunk, threads and jobs are set per task
  // The words of the run's options that each task is given as they are (--type, --stats, ...).
  std::vector<std::string> passedOn;
  std::string scheduler = "slurm";
  int tasks = 0;        // 0: one task per few frames (kFramesPerTask), at most kMaxTasks
  int cpusPerTask = 0;  // 0: the scheduler's default; each task runs this many threads
  std::string partition, time, name;
  bool requeue = false;  // the scheduler may requeue a task, which then resumes
  // Each task's memory as the scheduler writes it ("8G"); empty: the estimate of the frames'
  // peak with a margin; "none": none asked for.
  std::string memory;
  std::string account, qos, constraint;
  bool exclusive = false;
  std::vector<std::string> schedulerArgs;  // --sbatch-arg, each "--name" or "--name=value"
  // Job ids to wait for: --after and --after-ok to end well, --after-any to end at all.
  std::vector<std::string> afterOk, afterAny;
  std::string invokedAs;  // argv[0]: the path the user ran, a link kept as a link
  bool dryRun = false;    // print the script, write and submit nothing
  std::string status;     // a job id or a job script: report its frames instead of submitting
};

constexpr int kFramesPerTask = 5;
constexpr int kMaxTasks = 1000;  // Slurm's default MaxArraySize is 1001

// A task's memory from the peak of one frame (bytes): a quarter more, and room for the binary,
// its libraries and its threads, in whole MiB.
long long TaskMemoryMiB(long long frameBytes);

// Whether a binary on a file system of type `binaryFs` (statfs's f_type) cannot be seen by the
// nodes that share outputs on one of type `outputFs`: outputs on network storage, the binary on
// a local disk.
bool LocalBesideShared(long long binaryFs, long long outputFs);

// The job `options` describe, checked as the run would check them (tool, values, frames, input
// files), without writing anything; Refused when the run could not be split into tasks.
JobSpec PrepareJob(const SubmitOptions& options);
std::string ScriptText(const JobSpec& job, const Scheduler& scheduler);

int Submit(const SubmitOptions& options);

}  // namespace kestrin::cli
