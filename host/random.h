// The host's srand/rand: the classic C-runtime linear congruential generator with its state
// private to each thread. glibc's pair shares one locked state across threads, which would
// make a chunk's draws depend on what other chunks drew.
//
//   state = state * 214013 + 2531011 (mod 2^32); rand() = (state >> 16) & 0x7FFF
#pragma once

#include <cstdint>

#include "export.h"

namespace kestrin::host {

inline constexpr int kRandMax = 0x7FFF;

KESTRIN_HOST_API void srand(unsigned seed);
KESTRIN_HOST_API int rand();

// MurmurHash3's 32-bit finalizer; the seed of chunk c is fmix32(c).
constexpr uint32_t fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace kestrin::host
