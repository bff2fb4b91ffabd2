// Frame sequences as pipelines write them.
//
// A path may hold frame patterns: a run of `#` (one digit each, as `####`, but a lone `#` is
// four digits), a run of `@` (one digit each), or printf's `%d` / `%0Nd`; every pattern of a
// path is filled. Paths are patterns only where frames are asked for (--frames). Frame ranges:
// `1001-1100`, `1-99x2` (every second frame), lists `1,5,10-20`, negative frames (`-10--1`,
// `-5-5`). A run of `#` or `@` pads the digits and puts the sign before them, as Blender and
// Nuke name negative frames (frame -5 at `####` is `-0005`); `%04d` follows printf, whose width
// counts the minus sign (`-005`).
// `%V` and `%v` stand for a stereo view's name and its first letter.
#pragma once

#include <string>
#include <vector>

namespace kestrin::cli {

bool HasFramePattern(const std::string& path);
// The path with every frame pattern replaced by `frame`; the path itself when it has none.
std::string WithFrame(const std::string& path, int frame);

bool HasViewPattern(const std::string& path);
std::string WithView(const std::string& path, const std::string& view);
// The names of a comma-separated view list (--views), empty names left out.
std::vector<std::string> ViewNames(const std::string& list);

// The frames of a range text, in the order written; throws std::invalid_argument naming the
// part that is not a range.
std::vector<int> ParseFrames(const std::string& text);

// Part k (1-based) of n near-equal, contiguous parts of `frames`; every frame is in exactly one
// part. Throws std::invalid_argument unless 1 <= k <= n.
std::vector<int> ChunkOf(const std::vector<int>& frames, int k, int n);

}  // namespace kestrin::cli
