#include "cli/sequence.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kestrin::cli {
namespace {

// Where the frame pattern lies in a path: [begin, end) and the digits it asks for.
struct Pattern {
  size_t begin = std::string::npos, end = 0;
  int width = 0;
};

Pattern FindPattern(const std::string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '#' || c == '@') {
      size_t j = i;
      while (j < path.size() && path[j] == c) ++j;
      const int count = static_cast<int>(j - i);
      return {i, j, c == '#' ? 4 * count : count};
    }
    if (c == '%') {
      size_t j = i + 1;
      int width = 0;
      if (j < path.size() && path[j] == '0') ++j;
      while (j < path.size() && path[j] >= '0' && path[j] <= '9')
        width = width * 10 + (path[j++] - '0');
      if (j < path.size() && path[j] == 'd') return {i, j + 1, width};
    }
  }
  return {};
}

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
  const Pattern p = FindPattern(path);
  if (p.begin == std::string::npos) return path;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*d", p.width, frame);
  return path.substr(0, p.begin) + digits + path.substr(p.end);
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
