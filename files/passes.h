// Finding the channels an image input asks for in a file: a layer, a stereo view, or a render
// pass by a name that finds it whatever wrote the file.
//
//   PATH            the base layer (channels without a dot), or the file's one layer
//   PATH:LAYER      the channels of that layer ("N" picks N.X N.Y N.Z)
//   PATH:PASS       depth, N / normal, P / position, uv, motion, rgba: the layer that holds the
//                   pass, however the renderer named it (Z, depth.Z, <layer>.Depth.Z, ...)
//   PATH:VIEW[.X]   one view of a multi-view file (multi-part with view attributes, or one part
//                   with views in its channel names), then X as above
//   PATH:C1,C2,...  channels by the file's names, mapped by count in the order given
//   PATH:NAME       also a renderer's own pass name in any case (Combined, Vector, Mist), or
//                   one channel by its name
#pragma once

#include <string>
#include <vector>

namespace kestrin::files {

// One channel of a file: its view ("" in files without views) and its name within the view.
struct FileChannel {
  std::string view;  // "" when it belongs to no view (and then to every view)
  std::string name;  // within its view: "R", "N.X", "ViewLayer.Depth.Z"
  std::string type;  // "half", "float", "uint", ...
  std::string full;  // as the file names it: "ViewLayer.Depth.left.Z"
};

struct FileLayout {
  std::vector<FileChannel> channels;
  std::vector<std::string> views;  // in the file's order; the first is the default view
};

// The channels an input asks for: indices into layout.channels. A layer or pass maps its
// channels by name; channels picked by name map by count in the order given (`positional`).
struct Selection {
  std::vector<int> channels;
  bool positional = false;
};
// Throws FileError naming `path` with the candidates listed when nothing or more than one thing
// answers to `what`, which is what follows PATH: ("" for none).
Selection SelectChannels(const FileLayout& layout, const std::string& what,
                         const std::string& path);

struct LayerSummary {
  std::string view, layer;
  std::vector<std::string> channels;  // suffixes
  std::string type;
  std::vector<std::string> passes;  // the pass names that find this layer
};
std::vector<LayerSummary> Summarise(const FileLayout& layout);

// The names of the layers a pass name (depth, N, P, uv, motion, rgba) finds, with the renderers
// that write them; "" for no pass of that name.
std::string PassNamesText(const std::string& pass);

// ASCII lower case, for names compared without regard to case.
std::string LowerCase(std::string s);

std::string LayerOf(const std::string& name);
std::string SuffixOf(const std::string& name);

}  // namespace kestrin::files
