// What a run says about itself beside its progress: the line an interrupt leaves, with the
// frames written and the command that resumes the run, and the rows of a long single frame.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "host/operator.h"

namespace kestrin::cli {

// The command line that runs the rest of a run: its words again, with --skip-existing.
std::string ResumeCommand(const std::vector<std::string>& words);

// While it lives, an interrupt (Ctrl-C, SIGTERM, SIGHUP) first writes to stderr how many of
// the run's `total` frames were written and `resume`, then ends the process as before (its
// temporary files removed). One at a time.
class InterruptNote {
 public:
  InterruptNote(size_t total, const std::string& resume);
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;
  ~InterruptNote();
  // One more frame written.
  void Done();
};

// The rows of one frame of a tool that works row by row (the host asks it before each row), as
// a status line on stderr rewritten at most five times a second; cleared when it goes.
class RowProgress final : public host::CancelCheck {
 public:
  explicit RowProgress(int rows) : rows_(rows) {}
  ~RowProgress();
  bool Cancelled() override;

 private:
  const int rows_;
  std::atomic<int> started_{0};
  std::mutex printing_;
  std::chrono::steady_clock::time_point shown_{};
  bool any_ = false;
};

// "100 frames in 12.6 s, 7.9 per second"
std::string Summary(size_t frames, double seconds);

}  // namespace kestrin::cli
