#include "files/facts.h"

#include "files/format.h"

namespace kestrin::files {

// exr_format.cpp: the facts of an EXR file's parts, its headers checked as a read checks them.
std::vector<PartFacts> ExrFacts(const InputFile& file);

FileFacts ReadFacts(const std::string& path) {
  const InputFile file(path);
  const Format& format = FormatOfFile(file);
  FileFacts facts{format.Kind(), {}};
  if (&format == &ExrFormat()) {
    facts.parts = ExrFacts(file);
    return facts;
  }
  const ImageFootprint size = format.Measure(file, ReadLimits{});
  PartFacts part;
  part.data =
      part.display = {0, 0, static_cast<int>(size.width) - 1, static_cast<int>(size.height) - 1};
  facts.parts.push_back(part);
  return facts;
}

}  // namespace kestrin::files
