#include "files/passes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "files/channels.h"
#include "files/errors.h"
#include "front/tool_help.h"
#include "host/front.h"

namespace kestrin::files {
namespace {

using front::Quoted;

// The last dotted part of a layer name, lower case: "ViewLayer.Depth" -> "depth".
std::string LastPart(const std::string& layer) {
  return LowerCase(SuffixOf(layer));
}

struct Layer {
  std::string view, name;
  std::vector<int> channels;  // indices into the layout
};

// A pass and the layers that hold it, by the names renderers give them.
struct Pass {
  std::vector<std::string> names;                     // what the user writes
  std::vector<std::string> layerNames;                // last part of the layer name, lower case
  bool base;                                          // found in the base layer too
  std::vector<std::vector<std::string>> channelSets;  // alternatives, in order of preference
  bool keepAlpha;
  const char* renderers;  // whose names these are, as `kestrin info` lists them
};

// The names are those the renderers' documentation gives their passes (Blender, Nuke, Arnold,
// RenderMan, V-Ray, Houdini); RenderMan's world-space __Pworld and __Nworld go through --camera
// like any world-space pass.
const std::vector<Pass>& Passes() {
  static const std::vector<Pass> passes = {
      // A depth layer stored as grey colour (V-Ray's) is read from its red channel.
      {{"depth"},
       {"depth", "z", "zdepth", "vrayzdepth", "pz"},
       true,
       {{"z"}, {"r"}},
       false,
       "Z and depth.Z (Blender's Depth, Nuke, Arnold), RenderMan's z, V-Ray's ZDepth "
       "(VRayZDepth), Houdini's Pz"},
      {{"N", "normal"},
       {"n", "normal", "normals", "vraynormals", "nn", "__nworld"},
       false,
       {{"x", "y", "z"}, {"r", "g", "b"}},
       false,
       "Blender's Normal, Arnold's and Houdini's N, RenderMan's Nn and __Nworld, V-Ray's "
       "Normals (VRayNormals)"},
      {{"P", "position"},
       {"p", "position", "pworld", "__pworld", "worldpositions", "vrayworldpositions"},
       false,
       {{"x", "y", "z"}, {"r", "g", "b"}},
       false,
       "Blender's Position, Arnold's and Houdini's P, Pworld, RenderMan's P and __Pworld, "
       "V-Ray's WorldPositions"},
      {{"uv"},
       {"uv", "st"},
       false,
       {{"u", "v"}, {"r", "g"}, {"x", "y"}},
       true,
       "Blender's UV, uv and st layers"},
      {{"motion"},
       {"motion", "motionvector", "motionvectors", "vector", "velocity", "vrayvelocity", "mv",
        "forward"},
       false,
       // The current frame's 2-D vector only: Blender's Vector pass holds the next frame's in
       // Z and W, and Nuke's forward and motion layers name theirs u and v.
       {{"x", "y"}, {"r", "g"}, {"u", "v"}},
       false,
       "Blender's Vector (X Y), Nuke's forward and motion (u v), Arnold's motionvector, V-Ray's "
       "Velocity (VRayVelocity)"},
      {{"rgba"},
       {"rgba", "combined", "beauty", "ci"},
       true,
       {{"r", "g", "b"}},
       true,
       "the base layer's R G B A, Blender's Combined, beauty, RenderMan's Ci"},
  };
  return passes;
}

const Pass* FindPass(const std::string& name) {
  for (const Pass& p : Passes())
    for (const std::string& n : p.names)
      if (n == name || LowerCase(n) == LowerCase(name)) return &p;
  return nullptr;
}

std::vector<Layer> Layers(const FileLayout& layout) {
  std::vector<Layer> layers;
  std::map<std::pair<std::string, std::string>, size_t> at;
  for (size_t i = 0; i < layout.channels.size(); ++i) {
    const FileChannel& c = layout.channels[i];
    const auto key = std::make_pair(c.view, LayerOf(c.name));
    auto [it, fresh] = at.emplace(key, layers.size());
    if (fresh) layers.push_back({c.view, key.second, {}});
    layers[it->second].channels.push_back(static_cast<int>(i));
  }
  return layers;
}

// The channels of `layer` that make up `pass`, or nothing when the layer does not hold it.
std::optional<std::vector<int>> PassChannels(const Pass& pass, const Layer& layer,
                                             const FileLayout& layout) {
  const bool named = std::find(pass.layerNames.begin(), pass.layerNames.end(),
                               LastPart(layer.name)) != pass.layerNames.end();
  if (!(named || (pass.base && layer.name.empty()))) return std::nullopt;
  auto find = [&](const std::string& suffix) -> int {
    for (int i : layer.channels)
      if (LowerCase(SuffixOf(layout.channels[i].name)) == suffix) return i;
    return -1;
  };
  for (const auto& set : pass.channelSets) {
    // The base layer answers to a pass by its first set only: its R is the beauty's.
    if (!named && &set != &pass.channelSets.front()) break;
    std::vector<int> picked;
    for (const std::string& suffix : set)
      if (int i = find(suffix); i >= 0) picked.push_back(i);
    if (picked.size() != set.size()) continue;
    if (pass.keepAlpha)
      if (int a = find("a"); a >= 0) picked.push_back(a);
    return picked;
  }
  // A depth layer of one channel, whatever it is called; in the base layer, a channel named as
  // the pass's layers are (Houdini's Pz).
  if (named && pass.channelSets.front().size() == 1 && layer.channels.size() == 1)
    return layer.channels;
  if (!named && pass.channelSets.front().size() == 1)
    for (int i : layer.channels)
      if (std::find(pass.layerNames.begin(), pass.layerNames.end(),
                    LowerCase(layout.channels[i].name)) != pass.layerNames.end())
        return std::vector<int>{i};
  return std::nullopt;
}

std::string Describe(const Layer& layer, const std::vector<int>& channels,
                     const FileLayout& layout) {
  std::string s;
  for (int i : channels) s += (s.empty() ? "" : " ") + layout.channels[i].name;
  return (layer.view.empty() ? "" : layer.view + ": ") + s;
}

std::string LayerList(const std::vector<Layer>& layers) {
  std::string list;
  for (const Layer& l : layers)
    list += (list.empty() ? "" : ", ") + (l.view.empty() ? "" : l.view + ".") +
            (l.name.empty() ? std::string("(base)") : l.name);
  return list;
}

// A channel by the file's full name, or by its name within `view`; -1 when none answers.
// Throws when two channels of a multi-part file answer to the same name.
std::optional<int> FindChannelIfAny(const FileLayout& layout, const std::string& view,
                                    const std::string& name, const std::string& path) {
  std::vector<int> found, own;
  for (size_t i = 0; i < layout.channels.size(); ++i) {
    const FileChannel& c = layout.channels[i];
    if (c.full == name || ((c.view == view || c.view.empty()) && c.name == name))
      found.push_back(static_cast<int>(i));
    if (c.full != name && c.view == view && !view.empty() && c.name == name)
      own.push_back(static_cast<int>(i));
  }
  // The view's own channel over one shared by every view.
  if (own.size() == 1) return own.front();
  if (found.size() > 1)
    throw FileError(Quoted(path) + ": more than one channel is named " + Quoted(name) +
                    " (in different parts); pick them by layer");
  if (found.empty()) return std::nullopt;
  return found.front();
}

int FindChannel(const FileLayout& layout, const std::string& view, const std::string& name,
                const std::string& path) {
  if (auto i = FindChannelIfAny(layout, view, name, path)) return *i;
  std::string list;
  for (const FileChannel& c : layout.channels) list += (list.empty() ? "" : " ") + c.full;
  throw FileError(Quoted(path) + ": no channel " + Quoted(name) + " (channels: " + list + ")");
}

}  // namespace

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string LayerOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string SuffixOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

Selection SelectChannels(const FileLayout& layout, const std::string& what,
                         const std::string& path) {
  if (layout.channels.empty()) throw FileError(Quoted(path) + ": the file holds no image channels");
  // A view name first: "left", or "left.N".
  std::string view = layout.views.empty() ? std::string() : layout.views.front();
  std::string rest = what;
  for (const std::string& v : layout.views) {
    if (what == v) {
      view = v;
      rest.clear();
    } else if (what.rfind(v + ".", 0) == 0) {
      view = v;
      rest = what.substr(v.size() + 1);
    }
  }
  const std::string at = view.empty() ? std::string() : " in view " + Quoted(view);
  // The view's layers, and those of no view that the view has no layer of that name beside.
  const std::vector<Layer> all = Layers(layout);
  std::set<std::string> own;
  for (const Layer& l : all)
    if (l.view == view) own.insert(l.name);
  std::vector<Layer> layers;
  for (const Layer& l : all)
    if (l.view == view || (l.view.empty() && !own.count(l.name))) layers.push_back(l);
  // Where a pass or layer missing from this view is found in another: "; only view "left"
  // holds it".
  auto elsewhere = [&](const std::function<bool(const Layer&)>& holds) {
    std::string views;
    for (const std::string& v : layout.views) {
      if (v == view) continue;
      for (const Layer& l : all)
        if (l.view == v && holds(l)) {
          views += (views.empty() ? "" : ", ") + Quoted(v);
          break;
        }
    }
    return views.empty()
               ? std::string()
               : "; only view" + std::string(views.find(',') == std::string::npos ? " " : "s ") +
                     views + " holds it";
  };
  const bool inView = [&] {
    for (const FileChannel& c : layout.channels)
      if (c.view == view || c.view.empty()) return true;
    return false;
  }();
  if (!inView) throw FileError(Quoted(path) + ": no channels" + at);
  if (rest.empty()) {
    for (const Layer& l : layers)
      if (l.name.empty()) return {l.channels, false};
    if (layers.size() == 1) return {layers.front().channels, false};
    const std::string prefix = path + ":" + (view.empty() || what.empty() ? "" : view + ".");
    const Pass* rgba = FindPass("rgba");
    bool beauty = false;
    for (const Layer& l : layers) beauty = beauty || PassChannels(*rgba, l, layout).has_value();
    throw FileError(Quoted(path) + ": no base layer" + at + "; pick one with " +
                    (beauty ? prefix + "rgba for the beauty, or " : "") + prefix +
                    "LAYER (layers: " + LayerList(layers) + ")");
  }
  // An explicit list of channels, by the file's names, mapped by count in the order given.
  if (rest.find(',') != std::string::npos) {
    Selection picked{{}, true};
    size_t start = 0;
    while (true) {
      const size_t comma = rest.find(',', start);
      const std::string name = rest.substr(start, comma - start);
      picked.channels.push_back(FindChannel(layout, view, name, path));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (picked.channels.size() > 4)
      throw FileError(Quoted(path) + ": " + std::to_string(picked.channels.size()) +
                      " channels listed; an image takes at most four");
    return picked;
  }
  // An exact layer name.
  for (const Layer& l : layers)
    if (l.name == rest) return {l.channels, false};
  // A pass, by our name for it or by the renderer's (the last part of its layer's name), in
  // any case: "depth", "Depth", "Combined", "Vector".
  const std::string lower = LowerCase(rest);
  const Pass* pass = FindPass(rest);
  bool byLayerName = false;
  if (!pass) {
    for (const Pass& p : Passes())
      if (std::find(p.layerNames.begin(), p.layerNames.end(), lower) != p.layerNames.end()) {
        pass = &p;
        byLayerName = true;
        break;
      }
  }
  if (pass) {
    std::vector<std::pair<const Layer*, std::vector<int>>> found;
    for (const Layer& l : layers)
      if (!byLayerName || LastPart(l.name) == lower)
        if (auto channels = PassChannels(*pass, l, layout)) found.emplace_back(&l, *channels);
    if (found.size() == 1) return {found.front().second, false};
    std::string list;
    for (const auto& [l, channels] : found)
      list += (list.empty() ? "" : "; ") + Describe(*l, channels, layout);
    if (!found.empty())
      throw FileError(Quoted(path) + ": the " + rest + " pass is ambiguous" + at +
                      " (candidates: " + list + "); pick one with " + path + ":LAYER");
    if (!byLayerName)
      throw FileError(
          Quoted(path) + ": no " + rest + " pass" + at + " (layers: " + LayerList(layers) + ")" +
          elsewhere([&](const Layer& l) { return PassChannels(*pass, l, layout).has_value(); }));
  }
  // One channel by its name.
  if (auto channel = FindChannelIfAny(layout, view, rest, path)) return {{*channel}, true};
  // A layer by the last part of its name, in any case ("Mist" finds ViewLayer.Mist).
  std::vector<const Layer*> named;
  for (const Layer& l : layers)
    if (!l.name.empty() && LastPart(l.name) == lower) named.push_back(&l);
  if (named.size() == 1) return {named.front()->channels, false};
  if (named.size() > 1)
    throw FileError(Quoted(path) + ": " + Quoted(rest) + " is ambiguous" + at +
                    " (layers: " + LayerList(layers) + ")");
  // The closest of what could have been meant: a layer, a pass or a channel.
  std::vector<std::string> known;
  for (const Layer& l : layers)
    if (!l.name.empty()) known.push_back(l.name);
  for (const Pass& p : Passes()) known.insert(known.end(), p.names.begin(), p.names.end());
  for (const FileChannel& c : layout.channels) known.push_back(c.name);
  throw FileError(Quoted(path) + ": no layer, pass or channel " + Quoted(rest) + at +
                  " (layers: " + LayerList(layers) + ")" + elsewhere([&](const Layer& l) {
                    if (l.name == rest || (!l.name.empty() && LastPart(l.name) == lower))
                      return true;
                    if (pass && PassChannels(*pass, l, layout)) return true;
                    for (int i : l.channels)
                      if (layout.channels[i].name == rest) return true;
                    return false;
                  }) +
                  front::DidYouMean(rest, known));
}

std::string PassNamesText(const std::string& pass) {
  const Pass* p = FindPass(pass);
  return p ? p->renderers : "";
}

std::vector<LayerSummary> Summarise(const FileLayout& layout) {
  std::vector<LayerSummary> out;
  for (const Layer& l : Layers(layout)) {
    LayerSummary s{l.view, l.name, {}, {}, {}};
    std::set<std::string> types;
    std::vector<int> ordered = l.channels;
    std::stable_sort(ordered.begin(), ordered.end(), [&](int a, int b) {
      return ChannelRank(SuffixOf(layout.channels[a].name)) <
             ChannelRank(SuffixOf(layout.channels[b].name));
    });
    for (int i : ordered) {
      s.channels.push_back(SuffixOf(layout.channels[i].name));
      types.insert(layout.channels[i].type);
    }
    for (const std::string& t : types) s.type += (s.type.empty() ? "" : ",") + t;
    for (const Pass& p : Passes())
      if (PassChannels(p, l, layout)) s.passes.push_back(p.names.front());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kestrin::files
