// Image files for every front end: reading an input (PATH or PATH:LAYER) into a host image and
// its file record (record.h), and writing an output image like a record through a temporary
// file renamed into place.
//
// EXR goes through OpenEXR; every other format through OpenImageIO, in a module loaded the
// first time such a file is used (oiio_module.h), so runs on EXR files never pay OpenImageIO's
// start-up. Which of the two reads or writes a file is format.h's choice, made here.
//
// A file's channels map to red, green, blue and alpha as channels.h says; its top row becomes
// the host image's last row (y up).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/camera_space.h"
#include "files/channels.h"
#include "files/errors.h"
#include "files/memory.h"
#include "files/oiio_module.h"
#include "files/passes.h"
#include "files/record.h"
#include "files/staging.h"
#include "host/front.h"

namespace kestrin::files {

using host::Image;

enum class OutputType { Same, Float, Half };

// What an image input will take to read and hold (memory.h), from its header alone. Throws
// FileError as ReadImage does.
ImageFootprint MeasureImage(const std::string& spec, const ReadLimits& limits = {});

struct ReadOptions {
  ReadLimits limits;
  // Integer-coded files: code values as they are (scaled to 0..1), for kernels and data.
  bool raw = false;
  // The colour space of a file read through OpenImageIO, over what its metadata names.
  std::string colorspace;
  // The camera space a pass is turned into as it is read (camera_space.h), through this
  // matrix or, when it is not given, the file's own.
  PassSpace toCamera = PassSpace::AsIs;
  std::optional<WorldToCamera> worldToCamera;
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
  // EXR outputs: the compression; without one, the model's (ZIP when it has none).
  std::optional<ExrCompression> compression;
  // The record of the file the output is made like (its model, the tool's main input): its
  // pixel type for OutputType::Same, its compression, its data and display windows. The
  // default record is a float file of no compression or windows: an EXR output of ZIP
  // compression, its windows at the origin.
  FileRecord like;
};

// Refuses, before any work, write options the output's format cannot take: a compression for
// a file that is not EXR.
void CheckWriteOptions(const std::string& path, const WriteOptions& options);

// Refuses, before any work, a colour space that the colour configuration does not know, and
// any colour at all when $OCIO names a configuration that does not load (FileError beginning
// with `what`, which names where the name was given). An empty name checks the configuration
// alone.
void CheckColourSpace(const std::string& colorspace, const std::string& what);

// The file part of "PATH" or "PATH:LAYER" (a path that exists as it is wins over a split).
std::string FilePathOf(const std::string& spec);
// Refuses an input file that is not a regular file once links are followed: a FIFO or a
// device would block the reader or never end.
void CheckInputFile(const std::string& path);
// An image read from a file, and what the file held beyond its pixels.
struct FileImage {
  front::ImageRef image;
  FileRecord record;
};
// Reads "PATH" or "PATH:WHAT" (passes.h) into a host image, row 0 at the bottom.
FileImage ReadImage(const std::string& spec, const ReadOptions& options = {});
// The channels `what` names of an image held in memory, picked and mapped as ReadImage picks
// them from a float file of that image's R, G, B and A ("" or "rgba": the image itself).
// Throws FileError naming `name` with the candidates when nothing answers to `what`.
front::ImageRef PickChannels(const front::ImageRef& image, const std::string& what,
                             const std::string& name);

// Refuses, before any work, an output that could not be written: its folder missing or not
// writable, a folder of its name, or a format no writer knows.
void CheckWritable(const std::string& path);

// Whether an output at `path` stores its channels as half floats: an EXR file asked for half,
// or made like a file (`like`) that stored them in fewer bits than a float.
bool StoresHalf(const std::string& path, const FileRecord& like, OutputType type);

StagedFile StageImage(const std::string& path, const Image& image,
                      const WriteOptions& options = {});
void WriteImage(const std::string& path, const Image& image, const WriteOptions& options = {});

// One image of a multi-layer or multi-view EXR output: its view ("" for none), its layer (""
// for the base layer), and how it is written (its pixel type, its model's record).
struct ExrLayer {
  std::string view, layer;
  const Image* image;
  WriteOptions options;
};
// The layers as one EXR file, each as R, G, B, A of its name ("dof.R"; the base layer's
// unprefixed), each in its own pixel type; the file's windows, compression and attributes those
// of the first layer. Views follow OpenEXR's multi-view convention, in the order of `views`:
// in one part with the multiView attribute (a channel's view before its last name, the first
// view's base layer unprefixed), all of one data window; or with `parts`, one part per view and
// layer, each with its view attribute. Throws WriteError naming `target`.
StagedFile StageExrLayers(const std::string& target, const std::vector<ExrLayer>& layers,
                          const std::vector<std::string>& views, bool parts);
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
