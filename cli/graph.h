// Several tools in one run: a graph of steps, each a tool with its inputs and its output, where
// an output may stay in memory under a name (`-o @NAME`) that a later step takes as an image
// input (`Zdepth=@NAME`, or `@NAME:CHANNELS` to pick channels as from a file). The command line
// writes a graph as steps separated by `--then`; a graph file holds the same as JSON.
//
//   {
//     "frames": "1001-1100",
//     "views": "left,right",
//     "steps": [
//       {"tool": "ZRemapper", "inputs": {"Input": "r.####.exr:depth", "PlaneOfFocus": "6"},
//        "output": "@focus"},
//       {"tool": "DirtyDof", "inputs": {"Image": "r.####.exr:rgba", "Zdepth": "@focus"},
//        "output": "dof.####.exr", "options": ["--type", "half"]}
//     ]
//   }
//
// "options" are the step's other options as the command line writes them; a step's words go
// through the command line's own parser, so that a file gets every check a command line gets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace kestrin::cli {

// One step of a run: its tool, inputs and output in `options` (the per-run fields of `options`
// are the run's), and the words of its options other than those, as a saved graph keeps them.
struct Step {
  RunOptions options;
  std::vector<std::string> words;
};

// A graph file: the words of each step (the tool first), and its frames and views.
struct GraphFile {
  std::vector<std::vector<std::string>> steps;
  std::string frames, views;
};

// The most steps a run takes: each step is a tool object in every job, and a graph of more is
// no composition but a mistake (one step is parsed and checked in about a millisecond).
constexpr size_t kMaxSteps = 1000;

// Reads a graph file. Throws front::Refused naming the file, with the line and what was
// expected, when it is no graph.
GraphFile ReadGraph(const std::string& path);
// The graph file of these steps, with the run's frames and views when given.
std::string GraphText(const std::vector<Step>& steps, const RunOptions& run);

// The name of an in-memory image an output or input names ("@focus:depth": "focus"), or
// nothing when it names a file.
std::optional<std::string> MemoryName(const std::string& value);
// What follows the name ("@focus:depth": "depth").
std::string MemoryChannels(const std::string& value);

// Before any work: every in-memory output has a name of letters, digits, '_' and '-', is made
// once, and is made before a step takes it (Refused otherwise); a name no later step takes is
// returned, for a warning.
std::vector<std::string> CheckNames(const std::vector<Step>& steps);

}  // namespace kestrin::cli
