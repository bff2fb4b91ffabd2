// Included ahead of every file of the ThreadSanitizer build (tsan.sh).
//
// A function with target_clones is chosen by an ifunc resolver that the dynamic loader runs
// while relocating the program, before ThreadSanitizer's runtime is set up; the instrumented
// resolver then faults. That build keeps the portable copy of each such function only, which
// computes the same bits: threads, chunks and the generator are what it checks.
#pragma once
#define target_clones(...) unused
