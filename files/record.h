// What an image file held beyond its pixels: its pixel type, compression and windows. A reader
// returns the record beside the host image it made, and a front end hands the record of an
// output's model (its main input, front/tool_notes.h) to the writer, so that the output goes
// back to disk the way its model came.
#pragma once

#include <cstdint>

namespace kestrin::files {

// How a file stores its channels.
enum class PixelStorage : uint8_t { Float, Half, UInt8, UInt16, UInt32 };

struct FileRecord {
  PixelStorage type = PixelStorage::Float;
  int compression = -1;  // the file's compression code, -1 when none is known
  // Data and display windows of a file that had them (EXR); origin 0 otherwise.
  int dataX = 0, dataY = 0;
  bool hasDisplayWindow = false;
  int displayX0 = 0, displayY0 = 0, displayX1 = -1, displayY1 = -1;
};

}  // namespace kestrin::files
