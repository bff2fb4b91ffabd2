// What an image file held beyond its pixels: its pixel type, compression, windows, pixel aspect
// and header attributes. A reader returns the record beside the host image it made, and a
// front end hands the record of an output's model (its main input, front/tool_notes.h) to the
// writer, with the window the output's pixels cover, so that the output goes back to disk the
// way its model came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front/windows.h"

namespace kestrin::files {

// How a file stores its channels.
enum class PixelStorage : uint8_t { Float, Half, UInt8, UInt16, UInt32 };

// One attribute of a file's header that an output carries on: its name, its type by OpenEXR's
// type names ("string", "int", "float", "double", "m44f", "v2f", "stringvector",
// "chromaticities", "timecode", ...) and its value in OpenEXR's encoding of that type
// (little-endian, strings as their bytes), so that every type OpenEXR knows travels unchanged
// from EXR file to EXR file. Formats read through OpenImageIO fill the types they share with
// it and write those back (header.h).
struct HeaderAttribute {
  std::string name, type, value;
  bool operator==(const HeaderAttribute&) const = default;
};

struct FileRecord {
  PixelStorage type = PixelStorage::Float;
  int compression = -1;  // the file's compression code, -1 when none is known
  // The file's windows in the frame's y-up coordinates (front/windows.h): a file's rows are
  // flipped within its display window, so that the display window keeps its coordinates and
  // a data window at the top of the frame has the frame's top rows. A file of no windows has
  // both at its size at the origin; a record of no file has empty ones, and its output takes
  // the image's size at the origin.
  front::Box dataWindow, displayWindow;
  float pixelAspect = 1.0f;
  // The header's other attributes, less those that describe the file's layout rather than
  // its picture (channels, compression, line order, tiles, windows, parts, views, preview).
  std::vector<HeaderAttribute> attributes;
};

}  // namespace kestrin::files
