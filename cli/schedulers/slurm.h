// Slurm: a job is an array job of one batch script, submitted with sbatch; a job id leads back
// to its script through scontrol.
#pragma once

#include "cli/schedulers/scheduler.h"

namespace kestrin::cli {

const Scheduler& SlurmScheduler();

}  // namespace kestrin::cli
