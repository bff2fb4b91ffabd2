// The command line of `kestrin` from arbitrary bytes: the words split at NUL bytes. What the
// parser accepts goes on to the parsers of frame ranges, chunks and path patterns that a run
// applies before it reads any file.
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrin;
  std::vector<std::string> words{"kestrin"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0) words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  cli::Arguments args;
  if (cli::ParseArguments(static_cast<int>(words.size()), argv.data(), args)) return 0;
  if (args.command != cli::Command::Run) return 0;
  const cli::RunOptions& o = args.run;
  try {
    std::vector<int> frames{1};
    if (!o.frames.empty()) frames = cli::ParseFrames(o.frames);
    if (!o.chunk.empty()) {
      const size_t slash = o.chunk.find('/');
      if (slash != std::string::npos)
        frames = cli::ChunkOf(frames, std::atoi(o.chunk.c_str()),
                              std::atoi(o.chunk.c_str() + slash + 1));
    }
    for (size_t i = 0; i < frames.size() && i < 4; ++i) {
      for (const std::string& a : o.assignments)
        cli::WithView(cli::WithFrame(a, frames[i]), "left");
      cli::WithFrame(o.output, frames[i]);
      cli::WithFrame(o.preview, frames[i]);
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
