// Operators: the tools the host creates, with their control pages, inputs and output, and the
// requests through which the host asks them for one frame.
//
// A request carries one value per input (a Number, a FuIDParam or an Image; null for an
// unconnected image) and receives the output. The host hands an operator one request at a
// time. ThreadedOperator::DoMultiProcess runs ProcessChunk for chunks 0..n-1 on the host's
// worker threads; before chunk c runs, the running thread's generator is seeded with
// fmix32(c) (random.h), so a render is the same whatever thread runs which chunk. An
// application that brings its own thread pool can run the chunks on it instead (ChunkThreads).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export.h"
#include "fuid.h"
#include "image.h"
#include "object.h"
#include "registry.h"
#include "taglist.h"

namespace kestrin::host {

class Operator;
class Request;

// One declared input: display name, id and attributes, valid for the operator's life.
class KESTRIN_HOST_API Input {
 public:
  Input(Operator* owner, int index, int page, const FuID& name, const FuID& id,
        const TagList& attrs)
      : owner_(owner), index_(index), page_(page), name_(name), id_(id), attrs_(attrs) {}

  // This request's value: a Number, a FuIDParam, or an Image (null when unconnected).
  Parameter* GetValue(Request* request, int flags = 0) const;

  // Shows a value in the input (display-only inputs). The input keeps a copy of the number.
  void SetValue(Number* value, double time, int flags, TagList* tags = nullptr);
  std::optional<double> ShownValue() const { return shown_; }

  const FuID& Name() const { return name_; }
  const FuID& ID() const { return id_; }
  const TagList& Attrs() const { return attrs_; }
  int Index() const { return index_; }
  int Page() const { return page_; }
  Operator* Owner() const { return owner_; }

 private:
  Operator* owner_;
  int index_;
  int page_;
  FuID name_, id_;
  TagList attrs_;
  std::optional<double> shown_;
};

class KESTRIN_HOST_API Output {
 public:
  Output(Operator* owner, int index, const FuID& name, const FuID& id, const TagList& attrs)
      : owner_(owner), index_(index), name_(name), id_(id), attrs_(attrs) {}

  // Sets the request's output; the request takes over one use of the parameter.
  void Set(Request* request, Parameter* value, TagList* tags = nullptr);

  const FuID& Name() const { return name_; }
  const FuID& ID() const { return id_; }
  const TagList& Attrs() const { return attrs_; }
  int Index() const { return index_; }

 private:
  Operator* owner_;
  int index_;
  FuID name_, id_;
  TagList attrs_;
};

// One frame's values for one operator.
class KESTRIN_HOST_API Request {
 public:
  explicit Request(const Operator& op);
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request();

  // Gives the input its value for this request; the request takes over one use of it.
  void SetInputValue(const Input& input, Parameter* value);
  Parameter* InputValue(const Input& input) const { return inputs_[input.Index()]; }

  void SetOutputValue(const Output& output, Parameter* value);
  // The output set by the operator, or null; the request keeps its use.
  Parameter* OutputValue(const Output& output) const { return outputs_[output.Index()]; }

 private:
  std::vector<Parameter*> inputs_;
  std::vector<Parameter*> outputs_;
};

class KESTRIN_HOST_API Operator : public Object {
 public:
  Operator(const Registry* reg, const ScriptVal& table, const TagList& tags);
  ~Operator() override;

  // The size of the concrete tool object, as the host allocated it.
  virtual size_t GetObjectSize() const { return sizeof(Operator); }
  virtual void Process(Request* request) = 0;

  void AddControlPageTagList(const char* name, const TagList& tags);
  Input* AddInputTagList(const FuID& name, const FuID& id, const TagList& attrs);
  Output* AddOutputTagList(const FuID& name, const FuID& id, const TagList& attrs);

  const std::vector<std::unique_ptr<Input>>& Inputs() const { return inputs_; }
  const std::vector<std::unique_ptr<Output>>& Outputs() const { return outputs_; }
  const std::vector<std::string>& Pages() const { return pages_; }
  const Registry* Reg() const { return reg_; }

  // Class-wide hooks the host calls around registration; the stand-in host needs none.
  static bool RegInit(Registry* reg);
  static void RegCleanup(Registry* reg);

 private:
  const Registry* reg_;
  std::vector<std::string> pages_;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
};

// Threads that someone else provides for the chunks of DoMultiProcess, such as a compositing
// application's own pool. Run calls chunk(arg, c) exactly once for every c in 0..n-1, on any of
// its threads in any order, and returns when all have run; seeding is done inside chunk.
class KESTRIN_HOST_API ChunkThreads {
 public:
  virtual void Run(int n, void (*chunk)(void* arg, int c), void* arg) = 0;

 protected:
  ~ChunkThreads() = default;
};

// While it lives, the parallel loops started on the thread that made it (ForEachChunk, and so
// every request's chunks) run on `threads` instead of oneTBB.
class KESTRIN_HOST_API UseChunkThreads {
 public:
  explicit UseChunkThreads(ChunkThreads* threads);
  UseChunkThreads(const UseChunkThreads&) = delete;
  UseChunkThreads& operator=(const UseChunkThreads&) = delete;
  ~UseChunkThreads();

 private:
  ChunkThreads* previous_;
};

// Whether the caller of a run still wants its result: an application's abort flag, a signal.
// Cancelled may be called from any thread of the run, concurrently.
class KESTRIN_HOST_API CancelCheck {
 public:
  virtual bool Cancelled() = 0;

 protected:
  ~CancelCheck() = default;
};

// While it lives, the parallel loops started on the thread that made it ask `check` before each
// chunk, and once it says so start no further chunk and throw Cancelled when the running ones
// are done.
class KESTRIN_HOST_API UseCancelCheck {
 public:
  explicit UseCancelCheck(CancelCheck* check);
  UseCancelCheck(const UseCancelCheck&) = delete;
  UseCancelCheck& operator=(const UseCancelCheck&) = delete;
  ~UseCancelCheck();

 private:
  CancelCheck* previous_;
};

// A run stopped because its caller cancelled it; whatever it was making is incomplete.
class KESTRIN_HOST_API Cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

class KESTRIN_HOST_API ThreadedOperator : public Operator {
 public:
  static const FuID ClassID;

  using Operator::Operator;

  virtual void ProcessChunk(Request* request, int chunk) {
    (void)request;
    (void)chunk;
  }

  // Runs ProcessChunk(request, c) for every c in 0..n-1 through host::ForEachChunk and
  // returns when all have run.
  void DoMultiProcess(Request* request, int n);

 private:
  // Chunk c with the running thread's generator seeded for it.
  void RunChunk(Request* request, int c);
};

// Runs body(c) for every c in 0..n-1, in no fixed order, and returns when all have run: on
// the ChunkThreads in use on this thread if any, else on at most the current oneTBB arena's
// thread count. An exception from a chunk, or a cancel (UseCancelCheck), stops the chunks not
// yet started and is rethrown here once the running ones are done. Every parallel loop of the
// host and its front ends goes through here, so that the ThreadSanitizer build sees all of
// them on a scheduler it instruments, and an application's threads and abort reach all of
// them.
//
// Built with KESTRIN_WITHOUT_TBB (the OpenFX bundle, which must not bring oneTBB into an
// application that may unload it), the loops that have no ChunkThreads run on threads started
// for the loop and joined before it returns, so that nothing of the library runs once a call
// into it has returned.
KESTRIN_HOST_API void ForEachChunk(int n, const std::function<void(int)>& body);

// Runs f with the parallel loops it starts on this thread limited to `threads` threads.
KESTRIN_HOST_API void WithThreadCount(int threads, const std::function<void()>& f);

// The most worker threads a run may be given: four per core. More gain nothing, every thread
// costs a stack, and oneTBB ends the process when an arena is asked for more than 65,536 slots.
KESTRIN_HOST_API int MaxThreads();

}  // namespace kestrin::host
