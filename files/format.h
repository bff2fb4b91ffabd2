// The formats behind image files: OpenEXR, and every other format through the OpenImageIO
// module (oiio_module.h). A file is read by the format its first bytes show and written by the
// format its name calls for, as OpenImageIO splits its inputs from its outputs; image_file.h
// is what front ends call, and chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/camera_space.h"
#include "files/channels.h"
#include "files/image_file.h"
#include "files/memory.h"
#include "files/passes.h"
#include "host/front.h"

namespace kestrin::files {

using host::Image;

// An image as a format read it, with its file record and the world-to-camera matrix its
// header holds, if any.
struct Decoded {
  front::ImageRef image;
  FileRecord record;
  std::optional<WorldToCamera> worldToCamera;
};

// An input file opened once, by its name, and read from then on through its descriptor only:
// the open does not wait (O_NONBLOCK, so that a FIFO put in the file's place never blocks it),
// the descriptor is refused unless it is a regular file, and the header checks and the pixels
// are read from the same file, whatever happens to the name meanwhile.
class InputFile {
 public:
  // Throws FileError naming `path`: no such file, cannot be opened, or no regular file.
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }
  // Up to `n` bytes at `at` (again after a signal); fewer only at the end of the file or on an
  // error.
  size_t ReadAt(void* data, size_t n, uint64_t at) const;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

class Format {
 public:
  virtual ~Format() = default;

  // Whether the file may be of this format by its first bytes.
  virtual bool Holds(const InputFile& file) const = 0;
  // What a file of the format is, in a message: "an EXR file".
  virtual std::string Kind() const = 0;

  // Reading, through the file's descriptor only; every call throws FileError naming the file's
  // path (or any exception of the library, which the caller turns into one).
  // The size of the largest image and what reading it takes, from the header alone.
  virtual ImageFootprint Measure(const InputFile& file, const ReadLimits& limits) const = 0;
  virtual FileLayout Layout(const InputFile& file) const = 0;
  // The channels `what` selects (passes.h), mapped to red, green, blue and alpha, row 0 at the
  // bottom.
  virtual Decoded Read(const InputFile& file, const std::string& what,
                       const ReadOptions& options) const = 0;
  // Why a non-empty regular file is not a complete image; "" when it is one.
  virtual std::string WhyIncomplete(const InputFile& file) const = 0;

  // Writing, under the target's name (the file written may be a temporary).
  // Why no file of this format can be written under `path`; "" when one can.
  virtual std::string WhyNotWritable(const std::string& path) const = 0;
  // Throws FileError naming `path` for options the format cannot take.
  virtual void CheckWriteOptions(const std::string& path, const WriteOptions& options) const = 0;
  // Whether an output made like a file of record `like` stores its channels as half floats.
  virtual bool StoresHalf(const FileRecord& like, OutputType type) const = 0;
  // Writes `image` into `temporary` (open as `fd`), like the file of `options.like`, and
  // returns the file's length, or nothing when a library wrote `temporary` by its name. Throws
  // WriteError naming `target`.
  virtual std::optional<uint64_t> Write(int fd, const std::string& temporary,
                                        const std::string& target, const Image& image,
                                        const WriteOptions& options) const = 0;
};

const Format& ExrFormat();
const Format& OiioFormat();

// The format that reads the file, by its first bytes.
const Format& FormatOfFile(const InputFile& file);
// The format a file written as `path` takes, by its extension.
const Format& FormatForName(const std::string& path);

// The map of a selection: a layer's or pass's channels by their names, picked channels by
// count; `layer` is what the input asked for, in messages.
ChannelMap MapSelection(const FileLayout& layout, const Selection& selection,
                        const std::string& path, const std::string& layer);

}  // namespace kestrin::files
