/*
 * Converts windows and attribute values between the form image files store and the form records
 * and front ends use. Windows are computed in long long and narrowed to a box only after range
 * checks, and the sum of the display's first and last rows turns y over in both directions.
 * Reading and making numeric attributes share one table of types, so both agree on sizes. Windows
 * or values that do not fit give an empty optional, which SetWindows turns into an exception.
 */
#include "files/header.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>

#include "files/errors.h"

namespace kestrin::files {
namespace {

bool FitsInt(long long v) {
  return v >= INT_MIN && v <= INT_MAX;
}

enum class Scalar { Int32, Float, Double };

struct NumericType {
  const char* name;
  Scalar scalar;
  size_t count;  // 0: any number of them
};

// A value's length in bytes is its count times its scalar's size, so a box2i takes 4 * 4 = 16 and
// an m44d 16 * 8 = 128. A type added here is at once both read and made.
constexpr NumericType kNumeric[] = {
    {"int", Scalar::Int32, 1},         {"float", Scalar::Float, 1},
    {"double", Scalar::Double, 1},     {"v2i", Scalar::Int32, 2},
    {"v2f", Scalar::Float, 2},         {"v2d", Scalar::Double, 2},
    {"v3i", Scalar::Int32, 3},         {"v3f", Scalar::Float, 3},
    {"v3d", Scalar::Double, 3},        {"m33f", Scalar::Float, 9},
    {"m33d", Scalar::Double, 9},       {"m44f", Scalar::Float, 16},
    {"m44d", Scalar::Double, 16},      {"box2i", Scalar::Int32, 4},
    {"box2f", Scalar::Float, 4},       {"chromaticities", Scalar::Float, 8},
    {"floatvector", Scalar::Float, 0},
};

const NumericType* Numeric(const std::string& type) {
  for (const NumericType& t : kNumeric)
    if (type == t.name) return &t;
  return nullptr;
}

size_t Bytes(Scalar s) {
  return s == Scalar::Double ? 8 : 4;
}

// OpenEXR stores values little-endian, as the machines this builds for hold them.
static_assert(std::endian::native == std::endian::little);

// Appends the integer's bytes as memory holds them, which is OpenEXR's order only because of the
// assertion above.
void PutInt32(std::string& out, int32_t v) {
  out.append(reinterpret_cast<const char*>(&v), 4);
}

}  // namespace

// The box's upper corners are exclusive, hence the + 1. With a display of rows 0 to 99, flip is
// 99, and file rows 10 to 19 become y0 = 99 - 19 = 80 and y1 = 99 - 10 + 1 = 90, still ten rows.
std::optional<front::Box> FrameWindow(const FileWindow& w, const FileWindow& d) {
  const long long flip = d.minY + d.maxY;
  const long long x0 = w.minX, x1 = w.maxX + 1, y0 = flip - w.maxY, y1 = flip - w.minY + 1;
  if (!FitsInt(x0) || !FitsInt(x1) || !FitsInt(y0) || !FitsInt(y1)) return std::nullopt;
  return front::Box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1),
                    static_cast<int>(y1)};
}

std::optional<front::Box> FrameDisplay(const FileWindow& d) {
  // The exclusive corner is what must fit, so a display whose last column or row is INT_MAX is
  // refused.
  if (!FitsInt(d.maxX + 1) || !FitsInt(d.maxY + 1)) return std::nullopt;
  return front::Box{static_cast<int>(d.minX), static_cast<int>(d.minY),
                    static_cast<int>(d.maxX + 1), static_cast<int>(d.maxY + 1)};
}

void SetWindows(FileRecord& record, const FileWindow& data, const FileWindow& display,
                const std::string& path) {
  // Both boxes are computed before either is stored, so a throw leaves the record as it was.
  const std::optional<front::Box> inFrame = FrameWindow(data, display);
  const std::optional<front::Box> frame = FrameDisplay(display);
  if (!inFrame || !frame)
    throw FileError("\"" + path +
                    "\": not a readable image file (its windows lie outside the coordinates an "
                    "image can have)");
  record.dataWindow = *inFrame;
  record.displayWindow = *frame;
}

FileWindow FileWindowOf(const front::Box& b, const front::Box& d) {
  // The display box keeps its file coordinates, so y0 + y1 - 1 is the same sum FrameWindow flips
  // with. For a display of y 0 to 100 it is 99, and a box of y 80 to 90 goes back to rows 10 to
  // 19. Widening comes before the arithmetic so that corners near the int limits do not overflow.
  const long long flip = static_cast<long long>(d.y0) + d.y1 - 1;
  return {b.x0, flip - (static_cast<long long>(b.y1) - 1), static_cast<long long>(b.x1) - 1,
          flip - b.y0};
}

bool IsLayoutAttribute(const std::string& name) {
  // Built once, on the first call; names match exactly, case included.
  static const std::set<std::string> layout = {"channels",
                                               "compression",
                                               "dataWindow",
                                               "displayWindow",
                                               "lineOrder",
                                               "pixelAspectRatio",
                                               "tiles",
                                               "type",
                                               "name",
                                               "version",
                                               "chunkCount",
                                               "view",
                                               "multiView",
                                               "preview",
                                               "deepImageState",
                                               "maxSamplesPerPixel",
                                               "dwaCompressionLevel",
                                               "zipCompressionLevel"};
  return layout.count(name) > 0;
}

std::optional<std::vector<double>> AttributeNumbers(const HeaderAttribute& a) {
  const NumericType* t = Numeric(a.type);
  if (!t) return std::nullopt;
  const size_t size = Bytes(t->scalar);
  // A float vector is stored as its floats alone, its length the attribute's.
  if ((t->count && a.value.size() != t->count * size) || a.value.size() % size) return std::nullopt;
  // A floatvector of 12 bytes gives three numbers and an empty one gives an empty vector, which is
  // not the same as none.
  std::vector<double> numbers(a.value.size() / size);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const char* at = a.value.data() + i * size;
    switch (t->scalar) {
      case Scalar::Int32: {
        int32_t v;
        // Copied rather than read through a cast pointer, since the string's bytes need not be
        // aligned for the type. A double holds each int32 and float value exactly.
        std::memcpy(&v, at, 4);
        numbers[i] = v;
        break;
      }
      case Scalar::Float: {
        float v;
        std::memcpy(&v, at, 4);
        numbers[i] = v;
        break;
      }
      case Scalar::Double:
        std::memcpy(&numbers[i], at, 8);
        break;
    }
  }
  return numbers;
}

// A stringvector is a run of texts, each a four-byte length followed by that many bytes: "ab" and
// an empty text take 4 + 2 + 4 = 10 bytes. A value cut short gives none, not the texts read so
// far.
std::optional<std::vector<std::string>> AttributeTexts(const HeaderAttribute& a) {
  if (a.type == "string") return std::vector<std::string>{a.value};
  if (a.type != "stringvector") return std::nullopt;
  std::vector<std::string> texts;
  for (size_t at = 0; at < a.value.size();) {
    int32_t n = 0;
    // The loop condition keeps `at` below the size, so the subtraction cannot wrap.
    if (a.value.size() - at < 4) return std::nullopt;
    std::memcpy(&n, a.value.data() + at, 4);
    at += 4;
    // The sign is tested first, because a negative length cast to size_t would be huge. Comparing
    // with the bytes left avoids a sum that could overflow.
    if (n < 0 || static_cast<size_t>(n) > a.value.size() - at) return std::nullopt;
    texts.push_back(a.value.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
  }
  return texts;
}

std::optional<HeaderAttribute> NumberAttribute(const std::string& name, const std::string& type,
                                               const std::vector<double>& numbers) {
  const NumericType* t = Numeric(type);
  if (!t || (t->count && numbers.size() != t->count)) return std::nullopt;
  HeaderAttribute a{name, type, {}};
  for (double v : numbers) {
    switch (t->scalar) {
      case Scalar::Int32:
        // The range test comes before the cast, which is undefined for a double outside int32, and
        // its negated form also catches NaN. The second test refuses fractions: 2.0 is stored, 2.5
        // gives none.
        if (!(v >= INT32_MIN && v <= INT32_MAX) ||
            v != static_cast<double>(static_cast<int32_t>(v)))
          return std::nullopt;
        PutInt32(a.value, static_cast<int32_t>(v));
        break;
      case Scalar::Float: {
        const float f = static_cast<float>(v);
        a.value.append(reinterpret_cast<const char*>(&f), 4);
        break;
      }
      case Scalar::Double:
        a.value.append(reinterpret_cast<const char*>(&v), 8);
        break;
    }
  }
  return a;
}

HeaderAttribute TextAttribute(const std::string& name, const std::string& type,
                              const std::vector<std::string>& texts) {
  // For "string" the texts are joined with nothing between them; any other type name gets the
  // length-prefixed encoding that AttributeTexts reads.
  HeaderAttribute a{name, type, {}};
  if (type == "string") {
    for (const std::string& t : texts) a.value += t;
    return a;
  }
  for (const std::string& t : texts) {
    PutInt32(a.value, static_cast<int32_t>(t.size()));
    a.value += t;
  }
  return a;
}

}  // namespace kestrin::files
