// The tasks of a run: one request per frame and view, its inputs and outputs filled in from the
// patterns given, and what "done" means for one. `run` plans and checks its work through these,
// `submit` checks a job's inputs and counts its frames through the same, so that the two never
// disagree on which frames a job has, which inputs it reads or which of its outputs are there.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/front.h"

namespace kestrin::cli {

using host::Registry;

// One ID=VALUE of a run; `image` when the input takes an image (its value a file, checked when
// it is read).
struct Assignment {
  std::string id, value;
  bool image;
};
// The ID=VALUE texts split and checked against the tool's inputs, before any file is read:
// every id declared, every value that is not an image taken, each input given once. Throws
// front::Refused naming the assignment.
std::vector<Assignment> CheckAssignments(const Registry& reg,
                                         const std::vector<std::string>& texts);

// What the tasks of a run are made from, as given: paths may hold frame and view patterns.
struct TaskPatterns {
  std::string frames;  // ranges (--frames); empty: one run, paths read as they are written
  std::string chunk;   // "K/N": only the K-th of N equal parts of the frames
  std::string views;   // what %V and %v stand for
  std::vector<Assignment> assignments;
  std::string output, preview;  // empty: not written
};

// One request to run: a frame of a sequence (or the single run), one view.
struct Task {
  std::optional<int> frame;
  std::string view;
  std::vector<Assignment> assignments;  // patterns filled in
  std::string output, preview;
  std::string keep;  // the name its output is kept under in memory (-o @NAME); empty: none
  // An output that is one layer, or one view, of an EXR file the frame's outputs share.
  std::string layer;
  bool layered = false, viewInFile = false;
};

// An output path may name a layer and a view of an EXR file, after a colon: "comp.exr:dof",
// "comp.exr:%V", "comp.exr:%V.dof" (the view the task's, %V as a part of its own).
struct OutputSpec {
  std::string file, layer;
  bool layered = false, viewInFile = false;
};
// Throws front::Refused naming the output when what follows the colon is no layer name.
OutputSpec SplitOutput(const std::string& spec);

// "frame 12, view left"; empty for the single run.
std::string Name(const Task& t);

// The frames of `frames`, the K-th of N parts of them when `chunk` says so. Throws
// front::Refused naming --frames or --chunk.
std::vector<int> FramesOf(const std::string& frames, const std::string& chunk);

// Every frame for every view (the views only when a path holds a view pattern), in that order.
// Throws front::Refused naming --frames, --chunk or --views.
std::vector<Task> MakeTasks(const TaskPatterns& patterns);
// The same tasks, made one at a time and handed to `each` until it returns false: a walk over a
// range holds the range's frame numbers only, never all its tasks at once.
void ForEachTask(const TaskPatterns& patterns, const std::function<bool(Task&&)>& each);
// The tasks of steps that run together, a frame and view at a time: one task per step, in step
// order, every view for every step when a path of any step holds a view pattern.
void ForEachFrame(const std::vector<TaskPatterns>& steps,
                  const std::function<bool(std::vector<Task>&&)>& each);

// Whether an image input's value names an image a step keeps in memory ("@NAME") rather than
// a file.
bool InMemory(const Assignment& a);

// Every image input of every task is a regular file once links are followed; a missing frame,
// a folder or a FIFO is refused (FileError naming the input and the frame). The tasks are
// walked one at a time, so that a range far longer than its sequence is refused at its first
// missing frame, before its tasks are made.
// Files in `coming` (absolute paths, as other jobs will write them) are not required yet.
void CheckInputs(const TaskPatterns& patterns, const std::set<std::string>& coming = {});

// Before any work: no output or preview is a file an input of the run reads (after links),
// no two tasks write the same file, and every one of them can be written (FileError).
void CheckOutputs(const std::vector<Task>& tasks);

// Removes the temporaries of these outputs that a killed run of this host left, and those of
// `goneHosts`, which run no writer of them any more.
void RemoveStaleTemporaries(const std::vector<Task>& tasks,
                            const std::set<std::string>& goneHosts = {});

// How far an existing output is checked before it counts as done: its structure (a regular
// file after links whose header opens and whose pixels are all there: every block an EXR
// file's offsets name lies inside the file), or, with --verify-existing, every pixel decoded
// as an input would be (a block whose bytes are corrupt fails only this).
enum class DoneCheck { Structure, Decode };

// Whether a task's work is there: it writes an output and that output is a complete image, as
// `check` says. An output that is there but is no complete image (cut short, empty, unreadable,
// or with `DoneCheck::Decode` not decoding) is not done; `why`, when given, then gets the
// reason, and stays empty for an output that is not there at all.
bool Done(const Task& t, std::string* why = nullptr, DoneCheck check = DoneCheck::Structure);

}  // namespace kestrin::cli
