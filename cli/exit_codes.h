// What `kestrin` ends with: the exit codes, and the one mapping from a failure to its code and
// message, used by the command's entry point and by every task of a run.
//
// 0 done; 2 refused (bad tool, input, value or file), with the reason on stderr; 3 the tool set
// no output while an output file was asked for; 1 anything else.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace kestrin::cli {

enum Exit { kDone = 0, kFailed = 1, kRefused = 2, kNoOutput = 3 };

// The tool set no output while a file was asked for.
class NoOutput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ExitReason {
  int code;
  std::string message;
};

// The exit code and message `error` ends the command with: a refusal (front::Refused, a file
// that cannot be read) 2, a missing output 3, a write that failed under way, memory or
// anything else 1.
ExitReason ExitFor(std::exception_ptr error);

}  // namespace kestrin::cli
