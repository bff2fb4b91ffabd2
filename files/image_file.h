// Image files for the command-line host: reading an input (PATH or PATH:LAYER) into a host
// image and writing an output image through a temporary file renamed into place.
//
// EXR goes through OpenEXR; every other format through OpenImageIO, in a module loaded the
// first time such a file is used (oiio_module.h), so runs on EXR files never pay OpenImageIO's
// start-up.
//
// A file's channels map to red, green, blue and alpha as channels.h says; its top row becomes
// the host image's last row (y up).
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/channels.h"
#include "files/oiio_module.h"
#include "files/passes.h"
#include "host/front.h"

namespace kestrin::files {

// A file that cannot be read or written; the message names the file.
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

enum class OutputType { Same, Float, Half };

// The memory a run may take: a fraction of the machine's physical memory, or of the memory
// limit of the control group it runs in where that is lower (a container, a farm slot).
long long DefaultMemoryBound();
// "12 MB", "3.4 GB".
std::string FormatBytes(long long bytes);

struct ReadLimits {
  long long maxPixels = 1LL << 28;            // 268 million pixels, 4 GiB of float RGBA
  long long maxBytes = DefaultMemoryBound();  // what reading one image may take
};

// What an image input will take to read and hold, from its header alone: width, height, and
// the bytes of its host image plus the reader's buffers. Throws FileError as ReadImage does.
struct ImageFootprint {
  long long width = 0, height = 0, bytes = 0;
};
ImageFootprint MeasureImage(const std::string& spec, const ReadLimits& limits = {});

// What a pass holds, to turn it into the camera space the tools work in (x right, y up, the
// camera looking down -z) as it is read. Normals01 also encodes the normals 0..1 (n / 2 + 0.5),
// as SSAO takes them.
enum class PassSpace { AsIs, Normals, Normals01, Positions };

// "normals", "normals01", "positions"; nothing for any other name.
std::optional<PassSpace> PassSpaceNamed(const std::string& name);

struct ReadOptions {
  ReadLimits limits;
  // Integer-coded files: code values as they are (scaled to 0..1), for kernels and data.
  bool raw = false;
  // The colour space of a file read through OpenImageIO, over what its metadata names.
  std::string colorspace;
  PassSpace toCamera = PassSpace::AsIs;
  // Row vectors, p' = p * M, as OpenEXR's worldToCamera; the file's own when not given.
  std::optional<std::array<double, 16>> worldToCamera;
};

// The compression of an EXR output: one of OpenEXR's methods, by the names `--compression`
// takes (none, rle, zips, zip, piz, pxr24, b44, dwaa, dwab), with the codec's level where it
// has one: zlib's 0 to 9 for zips and zip, the quantisation level of dwaa and dwab (OpenEXR's
// default 45; higher is smaller and coarser).
struct ExrCompression {
  int method = -1;  // OpenEXR's compression code
  std::optional<double> level;
};

// "NAME" or "NAME:LEVEL", in any case; std::invalid_argument with the reason otherwise.
ExrCompression CompressionNamed(const std::string& text);

struct WriteOptions {
  OutputType type = OutputType::Same;
  // Where the format stores integers: the colour space colour is encoded to (sRGB when empty),
  // or code values as they are (`raw`).
  std::string colorspace;
  bool raw = false;
  // EXR outputs: the compression; without one, the image's model's (ZIP when it has none).
  std::optional<ExrCompression> compression;
};

// Refuses, before any work, write options the output's format cannot take: a compression for
// a file that is not EXR.
void CheckWriteOptions(const std::string& path, const WriteOptions& options);

// The file part of "PATH" or "PATH:LAYER" (a path that exists as it is wins over a split).
std::string FilePathOf(const std::string& spec);
// Refuses an input file that is not a regular file once links are followed: a FIFO or a
// device would block the reader or never end.
void CheckInputFile(const std::string& path);
// Reads "PATH" or "PATH:WHAT" (passes.h) into a host image, row 0 at the bottom.
front::ImageRef ReadImage(const std::string& spec, const ReadOptions& options = {});

// The file that writing `path` replaces: a symbolic link is followed to its end, so that the
// link stays and the file it points at is written.
std::string WriteTarget(const std::string& path);
// Refuses, before any work, an output that could not be written: its folder missing or not
// writable, a folder of its name, or a format no writer knows.
void CheckWritable(const std::string& path);

// A complete file under a temporary name beside its target, synced to disk. Commit renames it
// into place (and syncs the folder); a staged file never committed is removed, so outputs that
// belong together are renamed only once every one of them is complete.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(std::string target, std::string temporary);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();
  void Commit();

 private:
  void Discard() noexcept;
  std::string target_, temporary_;
};

// Whether an output at `path` stores the image's channels as half floats: an EXR file asked
// for half, or made like an image stored in fewer bits than a float.
bool StoresHalf(const std::string& path, const Image& image, OutputType type);

StagedFile StageImage(const std::string& path, const Image& image,
                      const WriteOptions& options = {});
void WriteImage(const std::string& path, const Image& image, const WriteOptions& options = {});
// Writes a picture to look at (scene-linear RGBA floats, top row first; alpha ignored) with
// captions: clipped, encoded for display, opaque, 8 bits deep.
StagedFile StageDisplayPicture(const std::string& path, const std::vector<float>& rgba, int width,
                               int height, const std::vector<OiioLabel>& labels,
                               const std::string& colorspace = "");
void WriteDisplayPicture(const std::string& path, const std::vector<float>& rgba, int width,
                         int height, const std::vector<OiioLabel>& labels,
                         const std::string& colorspace = "");

// Why the file at `path` is not a complete image, or "" when it is one: a regular file whose
// header opens and whose pixels are all there (every block an EXR file's offsets name lies
// inside the file; other formats read through without an error).
std::string WhyIncomplete(const std::string& path);

// The channel layout of an image file (layers, views, pixel types), for `kestrin layers`.
FileLayout ReadLayout(const std::string& path);

}  // namespace kestrin::files
