/*
 * Picks the format object for a file, by content when reading and by extension when writing, and
 * builds the channel map for a selection.
 */
#include "files/format.h"

#include <filesystem>

namespace kestrin::files {

using front::Quoted;

const Format& FormatOfFile(const InputFile& file) {
  return ExrFormat().Holds(file) ? ExrFormat() : OiioFormat();
}

const Format& FormatForName(const std::string& path) {
  return LowerCase(std::filesystem::path(path).extension().string()) == ".exr" ? ExrFormat()
                                                                               : OiioFormat();
}

ChannelMap MapSelection(const FileLayout& layout, const Selection& selection,
                        const std::string& path, const std::string& layer) {
  // Picked channels map by their number alone; otherwise their names decide, so each index must
  // lie within layout.channels, which is not checked here.
  if (selection.positional) return MapByCount(static_cast<int>(selection.channels.size()));
  std::vector<std::string> names;
  for (int i : selection.channels) names.push_back(layout.channels[i].name);
  return MapChannels(names, Quoted(path) + (layer.empty() ? "" : " layer " + Quoted(layer)));
}

}  // namespace kestrin::files
