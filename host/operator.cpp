#include "operator.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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
}

UseChunkThreads::UseChunkThreads(ChunkThreads* threads) : previous_(chunk_threads) {
  chunk_threads = threads;
}

UseChunkThreads::~UseChunkThreads() {
  chunk_threads = previous_;
}

void ThreadedOperator::RunChunk(Request* request, int c) {
  host::srand(host::fmix32(static_cast<uint32_t>(c)));
  ProcessChunk(request, c);
}

#if defined(KESTRIN_THREAD_SANITIZER)
// Debian's oneTBB is not built with ThreadSanitizer, so the hand-over of a parallel_for's body
// between its threads happens where the sanitizer cannot see it and reads as a race on the
// body's copy. In this build the chunks run on std::threads instead, which the sanitizer sees
// start and join: everything before the call is ordered before every chunk and every chunk
// before its return, while the chunks take their numbers from a relaxed counter and so stay
// unordered among themselves, as they are on oneTBB. A race between two chunks is still
// reported. The thread count is the current arena's, as oneTBB would use.
void ForEachChunk(int n, const std::function<void(int)>& body) {
  if (n <= 0) return;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;
  auto work = [&] {
    for (int c; !failed.load(std::memory_order_relaxed) &&
                (c = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      try {
        body(c);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  const int threads = std::min(n, tbb::this_task_arena::max_concurrency());
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are take every chunk.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}
#else
void ForEachChunk(int n, const std::function<void(int)>& body) {
  if (n <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& range) {
    for (int c = range.begin(); c != range.end(); ++c) body(c);
  });
}
#endif

void ThreadedOperator::DoMultiProcess(Request* request, int n) {
  if (n <= 0) return;
  if (ChunkThreads* threads = chunk_threads) {
    struct Job {
      ThreadedOperator* op;
      Request* request;
    } job{this, request};
    threads->Run(
        n,
        [](void* arg, int c) {
          auto* j = static_cast<Job*>(arg);
          j->op->RunChunk(j->request, c);
        },
        &job);
    return;
  }
  host::ForEachChunk(n, [&](int c) { RunChunk(request, c); });
}

}  // namespace kestrin::host
