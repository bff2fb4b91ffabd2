#include "cli/sequence.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <stdexcept>

namespace kestrin::cli {
namespace {

// Where the frame pattern lies in a path: [begin, end) and the digits it asks for. `printf`:
// the width counts a minus sign (`%04d`); `#` and `@` count digits only, the sign outside.
struct Pattern {
  size_t begin = std::string::npos, end = 0;
  int width = 0;
  bool printf = false;
};

// No file name is longer than a path may be (PATH_MAX), so wider padding names no file either.
constexpr int kMaxWidth = 4096;

// The first frame pattern at or after `from`.
Pattern FindPattern(const std::string& path, size_t from = 0) {
  for (size_t i = from; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '#' || c == '@') {
      size_t j = i;
      while (j < path.size() && path[j] == c) ++j;
      const size_t count = j - i;
      // As pipelines write them: a run of N marks is N digits, but a lone # is four.
      const size_t width = c == '#' && count == 1 ? 4 : count;
      return {i, j, static_cast<int>(std::min<size_t>(width, kMaxWidth))};
    }
    if (c == '%') {
      size_t j = i + 1;
      int width = 0;
      if (j < path.size() && path[j] == '0') ++j;
      while (j < path.size() && path[j] >= '0' && path[j] <= '9')
        width = std::min(width * 10 + (path[j++] - '0'), kMaxWidth);
      if (j < path.size() && path[j] == 'd') return {i, j + 1, width, true};
    }
  }
  return {};
}

// More frames than any sequence has: a range this long is a typing error, and its list alone
// would take gigabytes.
constexpr long long kMaxFrames = 10'000'000;

int ToInt(const std::string& s, const std::string& whole) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    throw std::invalid_argument("\"" + whole +
                                "\" is not a frame range (write 1001-1100, 1-99x2 or 1,5,10-20)");
  return v;
}

}  // namespace

bool HasFramePattern(const std::string& path) {
  return FindPattern(path).begin != std::string::npos;
}

std::string WithFrame(const std::string& path, int frame) {
  // Zeros after the sign. `#` and `@` ask for digits, as Blender and Nuke pad them (frame -2 at
  // `####` is `-0002`); printf's %0*d counts the sign in the width (`-002`). Every digit is
  // kept however wide the padding, so that no two frames share a name.
  const long long magnitude = frame < 0 ? -static_cast<long long>(frame) : frame;
  const std::string number = std::to_string(magnitude);
  std::string out;
  size_t at = 0;
  for (Pattern p = FindPattern(path); p.begin != std::string::npos; p = FindPattern(path, at)) {
    std::string digits = number;
    const size_t width = static_cast<size_t>(p.width) - (frame < 0 && p.printf ? 1 : 0);
    if (p.width > 0 && digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (frame < 0) digits.insert(0, 1, '-');
    out += path.substr(at, p.begin - at) + digits;
    at = p.end;
  }
  return out + path.substr(at);
}

bool HasViewPattern(const std::string& path) {
  return path.find("%V") != std::string::npos || path.find("%v") != std::string::npos;
}

std::string WithView(const std::string& path, const std::string& view) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size() && (path[i + 1] == 'V' || path[i + 1] == 'v')) {
      out += path[i + 1] == 'V' ? view : view.substr(0, 1);
      ++i;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::vector<std::string> ViewNames(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string v; std::getline(in, v, ',');)
    if (!v.empty()) names.push_back(v);
  return names;
}

std::vector<int> ParseFrames(const std::string& text) {
  std::vector<int> frames;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // FIRST[-LAST[xSTEP]]; the range's dash is the first '-' after the first character, which
    // may itself be a minus sign.
    std::string range = item, step = "1";
    if (const size_t x = item.find('x'); x != std::string::npos) {
      range = item.substr(0, x);
      step = item.substr(x + 1);
    }
    std::string first = range, last = range;
    if (const size_t dash = range.find('-', 1); dash != std::string::npos) {
      first = range.substr(0, dash);
      last = range.substr(dash + 1);
    } else if (range.size() != item.size()) {
      ToInt("", item);  // a step without a range
    }
    const int a = ToInt(first, item), b = ToInt(last, item), s = ToInt(step, item);
    if (s <= 0) throw std::invalid_argument("\"" + item + "\": the step must be positive");
    if (b < a) throw std::invalid_argument("\"" + item + "\": the range ends before it starts");
    const long long count = (static_cast<long long>(b) - a) / s + 1;
    if (count > kMaxFrames - static_cast<long long>(frames.size()))
      throw std::invalid_argument("\"" + text + "\": more than " + std::to_string(kMaxFrames) +
                                  " frames");
    for (long long f = a; f <= b; f += s) frames.push_back(static_cast<int>(f));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return frames;
}

std::vector<int> ChunkOf(const std::vector<int>& frames, int k, int n) {
  if (n < 1 || k < 1 || k > n)
    throw std::invalid_argument("--chunk " + std::to_string(k) + "/" + std::to_string(n) +
                                ": write K/N with 1 <= K <= N");
  const size_t total = frames.size();
  const size_t begin = total * static_cast<size_t>(k - 1) / static_cast<size_t>(n);
  const size_t end = total * static_cast<size_t>(k) / static_cast<size_t>(n);
  return std::vector<int>(frames.begin() + static_cast<ptrdiff_t>(begin),
                          frames.begin() + static_cast<ptrdiff_t>(end));
}

}  // namespace kestrin::cli
