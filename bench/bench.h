// Shared by the benchmark programs: images to time tools on, and the floor every figure is
// measured against in the same run, a plain copy of the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/front.h"

namespace kestrin::bench {

// The plug-in, loaded once; every tool is then registered.
void LoadPlugin();

// A w x h float RGBA image of varied values (a smooth ramp with some structure).
front::ImageRef Ramp(int w, int h);

// The floor: memcpy of bytes between two buffers allocated once.
void CopyFloor(benchmark::State& state, size_t bytes);

// Thread counts to sweep: 1, 2, 4, ... up to the cores here.
std::vector<int> ThreadCounts();

}  // namespace kestrin::bench
