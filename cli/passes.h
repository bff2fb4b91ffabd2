// Finding the channels an image input asks for in a file: a layer, a stereo view, or a render
// pass by a name that finds it whatever wrote the file.
//
//   PATH            the base layer (channels without a dot), or the file's one layer
//   PATH:LAYER      the channels of that layer ("N" picks N.X N.Y N.Z)
//   PATH:PASS       depth, N / normal, P / position, uv, motion, rgba: the layer that holds the
//                   pass, however the renderer named it (Z, depth.Z, <layer>.Depth.Z, ...)
//   PATH:VIEW[.X]   one view of a multi-view file (multi-part with view attributes, or one part
//                   with the default view's channels unprefixed), then X as above
#pragma once

#include <string>
#include <vector>

namespace kestrin::cli {

// One channel of a file: its view ("" in files without views) and its name within the view.
struct FileChannel {
  std::string view;
  std::string name;  // "R", "N.X", "ViewLayer.Depth.Z"
  std::string type;  // "half", "float", "uint", ...
};

struct FileLayout {
  std::vector<FileChannel> channels;
  std::vector<std::string> views;  // in the file's order; the first is the default view
};

// Indices into layout.channels; throws FileError naming `path` with the candidates listed
// when nothing or more than one thing answers to `what`.
// `what` is what follows PATH: ("" for none).
std::vector<int> SelectChannels(const FileLayout& layout, const std::string& what,
                                const std::string& path);

struct LayerSummary {
  std::string view, layer;
  std::vector<std::string> channels;  // suffixes
  std::string type;
  std::vector<std::string> passes;  // the pass names that find this layer
};
std::vector<LayerSummary> Summarise(const FileLayout& layout);

// Where a channel goes among red, green, blue and alpha by its name: R X U first, G Y V second,
// B Z W third, other names after them, alpha (A) last.
inline constexpr int kAlphaRank = 4;
int ChannelRank(const std::string& suffix);

// ASCII lower case, for names compared without regard to case.
std::string LowerCase(std::string s);

std::string LayerOf(const std::string& name);
std::string SuffixOf(const std::string& name);

}  // namespace kestrin::cli
