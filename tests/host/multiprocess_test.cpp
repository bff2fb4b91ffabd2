#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/operator.h"
#include "host/random.h"

namespace {

using kestrin::host::Request;
using kestrin::host::ScriptVal;
using kestrin::host::TagList;
using kestrin::host::ThreadedOperator;

// Records which chunks ran and what each drew from its thread's generator.
class ChunkRecorder : public ThreadedOperator {
 public:
  explicit ChunkRecorder(int n)
      : ThreadedOperator(nullptr, ScriptVal{}, TagList{}), runs(n), draws(n) {}
  void Process(Request* req) override { DoMultiProcess(req, static_cast<int>(runs.size())); }
  void ProcessChunk(Request*, int chunk) override {
    runs[chunk].fetch_add(1);
    for (int i = 0; i < 3; ++i) draws[chunk].push_back(kestrin::host::rand());
  }
  std::vector<std::atomic<int>> runs;
  std::vector<std::vector<int>> draws;
};

std::vector<std::vector<int>> Render(int chunks, int threads) {
  ChunkRecorder op(chunks);
  Request req(op);
  tbb::task_arena(threads).execute([&] { op.Process(&req); });
  for (int c = 0; c < chunks; ++c) EXPECT_EQ(op.runs[c].load(), 1) << "chunk " << c;
  return op.draws;
}

// Chunk `throwAt` throws; the others count their runs.
class ThrowingChunk : public ThreadedOperator {
 public:
  ThrowingChunk(int n, int throwAt)
      : ThreadedOperator(nullptr, ScriptVal{}, TagList{}), n_(n), throwAt_(throwAt) {}
  void Process(Request* req) override { DoMultiProcess(req, n_); }
  void ProcessChunk(Request*, int chunk) override {
    if (chunk == throwAt_) throw std::runtime_error("chunk failed");
    ran.fetch_add(1);
  }
  std::atomic<int> ran{0};

 private:
  int n_, throwAt_;
};

}  // namespace

TEST(DoMultiProcessTest, AChunkThatThrowsEndsTheCallWithItsException) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    ThrowingChunk op(1000, 3);
    Request req(op);
    EXPECT_THROW(tbb::task_arena(threads).execute([&] { op.Process(&req); }), std::runtime_error);
    // On one thread the chunks after the failed one are never started.
    if (threads == 1) {
      EXPECT_LT(op.ran.load(), 999);
    }
  }
}

TEST(DoMultiProcessTest, RunsEveryChunkOnceAndDrawsTheSameOnAnyThreadCount) {
  const auto one = Render(257, 1);
  const auto many = Render(257, 8);
  EXPECT_EQ(one, many);
  // Each chunk's generator starts from fmix32(chunk).
  kestrin::host::srand(kestrin::host::fmix32(5));
  EXPECT_EQ(one[5], (std::vector<int>{kestrin::host::rand(), kestrin::host::rand(),
                                      kestrin::host::rand()}));
  EXPECT_NE(one[4], one[5]);
  Render(0, 4);  // no chunks: returns at once
}

TEST(GeneratorTest, ClassicSequenceAfterSeed50) {
  // state = state * 214013 + 2531011 (mod 2^32), rand = (state >> 16) & 0x7FFF: the first
  // draws after srand(50), worked out by hand from that rule.
  kestrin::host::srand(50);
  std::vector<int> drawn;
  for (int i = 0; i < 6; ++i) drawn.push_back(kestrin::host::rand());
  EXPECT_EQ(drawn, (std::vector<int>{201, 20851, 29710, 25954, 296, 11525}));
  EXPECT_EQ(kestrin::host::fmix32(0), 0u);
  EXPECT_EQ(kestrin::host::fmix32(1), 0x514E28B7u);
  EXPECT_EQ(kestrin::host::fmix32(0x12345678), 0xE37CD1BCu);
}

#if defined(__SANITIZE_THREAD__)
// Every chunk writes one shared value with no ordering between chunks: a data race, which the
// ThreadSanitizer check (tests/reliability/tsan.sh) runs on its own and must see reported.
// Each chunk sleeps a little so that several threads take chunks.
namespace {

class RacyChunks : public ThreadedOperator {
 public:
  RacyChunks() : ThreadedOperator(nullptr, ScriptVal{}, TagList{}) {}
  void Process(Request* req) override { DoMultiProcess(req, 32); }
  void ProcessChunk(Request*, int chunk) override {
    shared = chunk;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int shared = -1;
};

}  // namespace

TEST(DoMultiProcessTest, DISABLED_RacingChunksAreReported) {
  RacyChunks op;
  Request req(op);
  tbb::task_arena(4).execute([&] { op.Process(&req); });
  EXPECT_GE(op.shared, 0);
}
#endif
