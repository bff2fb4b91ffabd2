// The file side of a record (record.h): windows turned between a file's y-down coordinates and
// the frame's y-up ones, and header attribute values read and made in OpenEXR's encoding, for
// the formats and front ends that hold attributes as numbers and texts (OpenImageIO, Python).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/record.h"

namespace kestrin::files {

// A window as files hold it: inclusive corners, y down (the top row at the smallest y).
struct FileWindow {
  long long minX = 0, minY = 0, maxX = -1, maxY = -1;
};

// `window` in the frame's y-up coordinates, its rows flipped within `display` (whose box keeps
// its coordinates); none when the result lies outside the coordinates a box holds.
std::optional<front::Box> FrameWindow(const FileWindow& window, const FileWindow& display);
// `display` itself as a box.
std::optional<front::Box> FrameDisplay(const FileWindow& display);
// Sets `record`'s data and display windows from a file's; throws FileError naming `path` when
// they lie outside the coordinates an image can have.
void SetWindows(FileRecord& record, const FileWindow& data, const FileWindow& display,
                const std::string& path);
// The inverse: `box` as a file window, its rows flipped within `display` (a frame box).
FileWindow FileWindowOf(const front::Box& box, const front::Box& display);

// Attributes of these names describe a file's layout, not its picture: a reader leaves them
// out of a record, and a writer makes its own.
bool IsLayoutAttribute(const std::string& name);

// The numbers of an attribute of a numeric type (int, float, double, v2i ... v3d, m33f, m33d,
// m44f, m44d, box2i, box2f, chromaticities, floatvector), in the order OpenEXR stores them
// (matrices row by row); none for another type or a value of the wrong length.
std::optional<std::vector<double>> AttributeNumbers(const HeaderAttribute& a);
// The texts of a "string" (one) or "stringvector" attribute; none for another type.
std::optional<std::vector<std::string>> AttributeTexts(const HeaderAttribute& a);
// An attribute of a numeric type from its numbers (integer types take them as they are,
// float types narrowed); none for a type not numeric or a count that type does not take.
std::optional<HeaderAttribute> NumberAttribute(const std::string& name, const std::string& type,
                                               const std::vector<double>& numbers);
// A "string" attribute of one text, a "stringvector" of several.
HeaderAttribute TextAttribute(const std::string& name, const std::string& type,
                              const std::vector<std::string>& texts);

}  // namespace kestrin::files
