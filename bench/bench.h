// Shared by the benchmark programs: images to time tools on, the floors every figure is
// measured against in the same run, and the naming of each figure's floor.
//
// Every figure names its floor in its label ("floor=NAME", with "max=X" where the figure must
// stay within X times it); bench/ratios.py divides the medians of the interleaved repetitions
// by that floor's and fails the run when a figure is over its limit. A floor moves the same
// bytes as the figures it serves, on the same number of threads.
#pragma once

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/front.h"

namespace kestrin::bench {

// The plug-in, loaded once; every tool is then registered.
void LoadPlugin();

// A w x h float RGBA image of varied values (a smooth ramp with some structure).
front::ImageRef Ramp(int w, int h);

// The copy floor: `inputs` buffers of `bytes` each read and one of `bytes` written, split in
// blocks over `threads` threads; one input is a memcpy, more are combined word by word (a
// bitwise or, as cheap as a copy). Buffers are allocated and touched once, before timing.
void CopyFloor(benchmark::State& state, size_t bytes, int inputs = 1, int threads = 1);
// Registers BM_Copy..., named by CopyName, for each count of inputs and threads listed.
std::string CopyName(const std::string& frame, int inputs, int threads);

// Names the floor of this benchmark (its run name, without "/real_time"), and the most it may
// take of it (0: no limit).
void Against(benchmark::State& state, const std::string& floor, double atMost = 0);

// Thread counts to sweep: 1, 2, 4, ... up to the usable cores here.
std::vector<int> ThreadCounts();
int Cores();

// Runs body(begin, end) over rows 0..rows-1 on `threads` worker threads.
template <class F>
void ForRows(int threads, int rows, F&& body) {
  if (threads <= 1) return body(0, rows);
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<int>(0, rows),
                      [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); });
  });
}

}  // namespace kestrin::bench
