// How the channels of a file or an array become a host image's red, green, blue and alpha, and
// the copies between interleaved pixels and host images, used by every front end.
//
// Files and numpy arrays hold their top row first; a host image's row 0 is the bottom of the
// picture (y up, as in compositing hosts and OpenFX). The copies here turn one into the other,
// so that no tool ever sees a file's order.
//
// Channels map by count: one channel becomes grey with alpha 1, two fill red and green (blue 0,
// alpha 1), three fill red, green and blue (alpha 1), four and more take R, G, B and A by name.
// A channel named A is alpha in every case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/image.h"

namespace kestrin::files {

using host::Image;

// Which of a selection's channels feed red, green, blue and alpha (-1: none; grey: one channel
// feeds red, green and blue).
struct ChannelMap {
  int r = -1, g = -1, b = -1, a = -1;
  bool grey = false;
};

// Channel names are full names ("N.X"); `what` names the file and layer in messages.
ChannelMap MapChannels(const std::vector<std::string>& names, const std::string& what);
// The map of `count` unnamed channels (1 to 4), as an array's last axis holds them.
ChannelMap MapByCount(int count);

// Fills every pixel of `image` from interleaved floats, top row first: a pixel is `stride`
// floats, and channel i of the map is the float at `picked[i]` within it. Rows are spread over
// the worker threads of the calling arena.
void FillFromInterleaved(Image& image, const ChannelMap& map, const float* data, size_t stride,
                         const std::vector<int>& picked);

// Writes every pixel of `image` as four floats, red, green, blue, alpha, top row first.
void CopyToInterleaved(const Image& image, float* rgba);

// Where a channel goes among red, green, blue and alpha by its name: R X U first, G Y V second,
// B Z third, W and other names after them, alpha (A) last.
inline constexpr int kAlphaRank = 4;
int ChannelRank(const std::string& suffix);

}  // namespace kestrin::files
