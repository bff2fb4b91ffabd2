#include "operator.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "random.h"
#include "tags.h"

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

#if defined(__SANITIZE_THREAD__)
// oneTBB orders a parallel_for's bodies after its start and before its return inside its own
// library, where ThreadSanitizer does not see it (Debian's oneTBB is not built with it). Under
// ThreadSanitizer those two orderings are stated here, on two separate tokens, so that chunks
// stay unordered among themselves and a race between two chunks is still reported.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define KESTRIN_TSAN_ACQUIRE(token) __tsan_acquire(token)
#define KESTRIN_TSAN_RELEASE(token) __tsan_release(token)
#else
#define KESTRIN_TSAN_ACQUIRE(token) (void)(token)
#define KESTRIN_TSAN_RELEASE(token) (void)(token)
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
  [[maybe_unused]] char started = 0, finished = 0;
  KESTRIN_TSAN_RELEASE(&started);
  tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& range) {
    KESTRIN_TSAN_ACQUIRE(&started);
    for (int c = range.begin(); c != range.end(); ++c) RunChunk(request, c);
    KESTRIN_TSAN_RELEASE(&finished);
  });
  KESTRIN_TSAN_ACQUIRE(&finished);
}
