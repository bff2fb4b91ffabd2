// The errors of image files. Every message names the file.
#pragma once

#include <stdexcept>

namespace kestrin::files {

// A file that cannot be read or written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write that failed once under way (permission denied, a folder gone, a full disk): a failure
// of the run rather than a refusal of what it was given. The message names the file and the
// system's reason.
class WriteError : public FileError {
 public:
  using FileError::FileError;
};

}  // namespace kestrin::files
