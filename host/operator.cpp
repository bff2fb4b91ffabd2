#include "operator.h"

#if !defined(KESTRIN_WITHOUT_TBB)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "random.h"
#include "tags.h"

namespace kestrin::host {

const FuID ThreadedOperator::ClassID{"ThreadedOperator"};

Parameter* Input::GetValue(Request* request, int flags) const {
  (void)flags;
  return request ? request->InputValue(*this) : nullptr;
}

void Input::SetValue(Number* value, double time, int flags, TagList* tags) {
  (void)time;
  (void)flags;
  (void)tags;
  if (value) shown_ = value->Value;
}

void Output::Set(Request* request, Parameter* value, TagList* tags) {
  (void)tags;
  if (request) {
    request->SetOutputValue(*this, value);
  } else if (value) {
    value->Recycle();
  }
}

Request::Request(const Operator& op)
    : inputs_(op.Inputs().size(), nullptr), outputs_(op.Outputs().size(), nullptr) {}

Request::~Request() {
  for (Parameter* p : inputs_)
    if (p) p->Recycle();
  for (Parameter* p : outputs_)
    if (p) p->Recycle();
}

void Request::SetInputValue(const Input& input, Parameter* value) {
  Parameter*& slot = inputs_[input.Index()];
  if (slot) slot->Recycle();
  slot = value;
}

void Request::SetOutputValue(const Output& output, Parameter* value) {
  Parameter*& slot = outputs_[output.Index()];
  if (slot) slot->Recycle();
  slot = value;
}

Operator::Operator(const Registry* reg, const ScriptVal& table, const TagList& tags) : reg_(reg) {
  (void)table;
  (void)tags;
}

Operator::~Operator() = default;

void Operator::AddControlPageTagList(const char* name, const TagList& tags) {
  (void)tags;
  pages_.emplace_back(name ? name : "");
}

Input* Operator::AddInputTagList(const FuID& name, const FuID& id, const TagList& attrs) {
  const int page = static_cast<int>(pages_.size()) - 1;
  inputs_.push_back(
      std::make_unique<Input>(this, static_cast<int>(inputs_.size()), page, name, id, attrs));
  return inputs_.back().get();
}

Output* Operator::AddOutputTagList(const FuID& name, const FuID& id, const TagList& attrs) {
  outputs_.push_back(
      std::make_unique<Output>(this, static_cast<int>(outputs_.size()), name, id, attrs));
  return outputs_.back().get();
}

bool Operator::RegInit(Registry* reg) {
  (void)reg;
  return true;
}

void Operator::RegCleanup(Registry* reg) {
  (void)reg;
}

int MaxThreads() {
  return 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#if defined(__SANITIZE_THREAD__)
#define KESTRIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRIN_THREAD_SANITIZER 1
#endif
#endif

namespace {

thread_local ChunkThreads* chunk_threads = nullptr;
thread_local CancelCheck* cancel_check = nullptr;
#if defined(KESTRIN_WITHOUT_TBB)
thread_local int thread_limit = 0;  // WithThreadCount's, or 0: one thread a core
#endif

// One parallel loop: its chunks not yet taken, whether it has stopped, and why.
struct Loop {
  Loop(const std::function<void(int)>& b, CancelCheck* c) : body(b), cancel(c) {}

  const std::function<void(int)>& body;
  CancelCheck* cancel;
  std::atomic<int> next{0};
  std::atomic<bool> stopped{false};
  std::mutex errorMutex;
  std::exception_ptr error;

  // Chunk c, unless the loop has stopped; whatever it throws stops the loop.
  void Chunk(int c) {
    if (stopped.load(std::memory_order_relaxed)) return;
    try {
      if (cancel && cancel->Cancelled()) throw Cancelled();
      body(c);
    } catch (...) {
      std::lock_guard lock(errorMutex);
      if (!error) error = std::current_exception();
      stopped.store(true, std::memory_order_relaxed);
    }
  }
  // Chunks from the shared counter until none is left or the loop has stopped.
  void Work(int n) {
    for (int c; !stopped.load(std::memory_order_relaxed) &&
                (c = next.fetch_add(1, std::memory_order_relaxed)) < n;)
      Chunk(c);
  }
};

#if defined(KESTRIN_THREAD_SANITIZER) || defined(KESTRIN_WITHOUT_TBB)
int LoopThreads() {
#if defined(KESTRIN_WITHOUT_TBB)
  if (thread_limit > 0) return thread_limit;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#else
  return tbb::this_task_arena::max_concurrency();
#endif
}

// The loop on threads started for it and joined before it returns. Under ThreadSanitizer this
// replaces oneTBB too: Debian's oneTBB is not built with it, so the hand-over of a
// parallel_for's body between its threads happens where the sanitizer cannot see it and reads as
// a race on the body's copy, while std::threads it sees start and join. Everything before the
// call is ordered before every chunk and every chunk before its return; the chunks take their
// numbers from a relaxed counter and so stay unordered among themselves, as on oneTBB, and a
// race between two chunks is still reported.
void RunOnOwnThreads(Loop& loop, int n) {
  const int threads = std::min(n, LoopThreads());
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back([&loop, n] { loop.Work(n); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are take every chunk.
  }
  loop.Work(n);
  for (std::thread& t : pool) t.join();
}
#endif

}  // namespace

UseChunkThreads::UseChunkThreads(ChunkThreads* threads) : previous_(chunk_threads) {
  chunk_threads = threads;
}

UseChunkThreads::~UseChunkThreads() {
  chunk_threads = previous_;
}

UseCancelCheck::UseCancelCheck(CancelCheck* check) : previous_(cancel_check) {
  cancel_check = check;
}

UseCancelCheck::~UseCancelCheck() {
  cancel_check = previous_;
}

const char* Cancelled::what() const noexcept {
  return "cancelled";
}

void ThreadedOperator::RunChunk(Request* request, int c) {
  host::srand(host::fmix32(static_cast<uint32_t>(c)));
  ProcessChunk(request, c);
}

void ForEachChunk(int n, const std::function<void(int)>& body) {
  if (n <= 0) return;
  Loop loop(body, cancel_check);
  if (ChunkThreads* threads = chunk_threads) {
    threads->Run(
        n, [](void* arg, int c) { static_cast<Loop*>(arg)->Chunk(c); }, &loop);
  } else {
#if defined(KESTRIN_THREAD_SANITIZER) || defined(KESTRIN_WITHOUT_TBB)
    RunOnOwnThreads(loop, n);
#else
    tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& range) {
      for (int c = range.begin(); c != range.end(); ++c) loop.Chunk(c);
    });
#endif
  }
  if (loop.error) std::rethrow_exception(loop.error);
}

void WithThreadCount(int threads, const std::function<void()>& f) {
  if (threads <= 0) return f();
#if defined(KESTRIN_WITHOUT_TBB)
  const int previous = thread_limit;
  thread_limit = threads;
  try {
    f();
  } catch (...) {
    thread_limit = previous;
    throw;
  }
  thread_limit = previous;
#else
  tbb::task_arena arena(threads);
  arena.execute(f);
#endif
}

void ThreadedOperator::DoMultiProcess(Request* request, int n) {
  host::ForEachChunk(n, [&](int c) { RunChunk(request, c); });
}

}  // namespace kestrin::host
