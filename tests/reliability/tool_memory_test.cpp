// What a run of a tool leaves in memory: a run that fails part way (an allocation throws)
// leaves no image behind, and the chunked tools free their per-frame tables when Process ends.
//
// This test program replaces the global operator new with one that counts the bytes in use
// and can be told to fail the n-th allocation of the calling thread. oneTBB is limited to one
// thread here, so every allocation of Process and its chunks is made on that thread; its arena
// is set up by a first run before any allocation is made to fail, since oneTBB does not
// recover from a failure while it starts.
#include <gtest/gtest.h>
#include <malloc.h>
#include <tbb/global_control.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "host/front.h"
#include "tests/support/fixtures.h"

namespace {

std::atomic<long long> liveBytes{0};
// Allocations of this thread left before one fails; negative: none fails.
thread_local long failAfter = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (failAfter >= 0 && failAfter-- == 0) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

// Every other plain form goes through the two above, so that no allocation is made by one
// allocator and freed by another (the sanitizers' own operator new among them).
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  operator delete(p);
}

namespace kestrin {

using host::Image;

namespace {

// Every tool, with each allocation of its run failing in turn, at a size where the chunked
// tools make their tables: each failed run leaves every image as it was.
TEST(ToolMemoryTest, ARunThatFailsPartWayLeavesNoImageBehind) {
  test::LoadPluginOnce();
  const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  for (const front::ToolEntry& entry : front::Catalogue()) {
    SCOPED_TRACE(entry.idName);
    front::Tool tool(*entry.reg);
    const std::vector<front::ImageRef> inputs = test::ConnectAll(tool, 20, 18);
    tool.Run();
    const long live = Image::LiveCount();
    int failures = 0;
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 100000) << "the run never got through";
      bool failed = false;
      failAfter = n;
      try {
        front::RunResult result = tool.Run();
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      failAfter = -1;
      if (Image::LiveCount() != live) {
        ADD_FAILURE() << Image::LiveCount() - live << " image(s) left when allocation " << n
                      << " failed";
        break;
      }
      if (!failed) break;
      ++failures;
    }
    EXPECT_GT(failures, 0);  // the run allocates, so the failures did happen
  }
}

// Bytes from operator new still in use after a run of `id` on w x h images, its output still
// held. A run on tiny images first puts the thread pool and the caches in place.
long long BytesKeptByARun(const std::string& id, int w, int h) {
  const auto tool = test::MakeTool(id);
  auto inputs = test::ConnectAll(*tool, 4, 4);
  tool->Run();
  inputs = test::ConnectAll(*tool, w, h);
  const long long before = liveBytes.load();
  const front::RunResult result = tool->Run();
  EXPECT_TRUE(result.output);
  return liveBytes.load() - before;
}

TEST(ToolMemoryTest, ChunkedToolsFreeTheirFrameTablesWhenProcessEnds) {
  test::LoadPluginOnce();
  const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  // DirtyDof's tables take 12 bytes a pixel (786 KB here), Convolution's taps and edge
  // lookups about 12 KB; what a run may keep is its output's image object.
  for (const char* id : {"DirtyDof", "Convolution", "SSAO"})
    EXPECT_LT(BytesKeptByARun(id, 256, 256), 4096) << id;
}

}  // namespace
}  // namespace kestrin
