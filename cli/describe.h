// What the command tells about tools and files, in words for people and in JSON for scripts.
//
// The JSON shapes are stable: fields are only ever added.
//   list --json     [{"id", "name", "category", "summary"}, ...] in catalogue order
//   info --json     {"id", "name", "category", "summary", "description", "example",
//                    "inputs": [{"id", "name", "shape", "default", "min", "max", "max_scale",
//                                "integer", "required", "main_link", "buttons", "expects",
//                                "settable", "help", "aliases",
//                                "button_aliases": {ALIAS: BUTTON}}, ...],
//                    "outputs": [{"id", "name"}]}
//   layers --json   {"kind", "layers": [{"view", "layer", "channels", "type", "passes"}, ...],
//                    "parts": [{"name", "view", "width", "height", "data_window",
//                               "display_window" (x0, y0, x1, y1, inclusive), "channels":
//                               [{"name", "type"}], "compression", "line_order", "tiles",
//                               "attributes": {NAME: text}}, ...]}
//   stats --json,   one object a line, one line a frame: {"frame" (null for a single run),
//   run --json       "view", "file", "figures": {ID: value}, "channels": {"R": {"min", "max",
//                    "mean", "nan", "inf"}, "G", "B", "A"}}; min, max and mean are null when a
//                    channel holds no finite value; "channels" only with --stats (always for
//                    stats), "figures" only for tools that show figures.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/front.h"

namespace kestrin::cli {

// A tool as `kestrin info TOOL --describe` and `kestrin run TOOL --help` show it: the summary,
// what it does, each input with its line, an example on the demo's passes.
std::string ToolHelpText(const host::Registry& reg);

// `kestrin list`: on a terminal a header row and each tool's summary; with `json` the JSON above.
int ListTools(bool json);
// `kestrin info TOOL`: the table (on a terminal: the described form); `describe` forces the
// described form, `example` prints the example command alone.
int InfoOfTool(const std::string& tool, bool json, bool describe, bool example);
// `kestrin layers FILE`: the layers, then each part's size, windows, pixel types, compression
// and line order or tiles; with `verbose` its header's attributes; or all of it in JSON.
int LayersShown(const std::string& file, bool json, bool verbose);
// One frame's line of `run --json`: its figures, and with `image` its channels' (as a half-float
// file holds them with `half`).
std::string StatsJson(const std::optional<int>& frame, const std::string& view,
                      const std::string& file,
                      const std::vector<std::pair<std::string, double>>& figures,
                      const host::Image* image, bool half, long long* overflowed = nullptr);
// `kestrin stats FILE[:PASS]`: what --stats prints of an output, of a file as a run reads it.
int FileStats(const std::string& spec, bool json);

}  // namespace kestrin::cli
