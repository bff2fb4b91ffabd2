// Files for the command-line tests: small EXR files written with OpenEXR itself, and a way to
// run the command and collect its exit code and output.
#pragma once

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPixelType.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrin::test {

struct Channel {
  std::string name;
  std::vector<float> values;         // width * height, row 0 first
  Imf::PixelType type = Imf::FLOAT;  // as read from a file
};

// Writes a scan-line EXR file with the given channels of one pixel type.
void WriteExr(const std::string& path, int width, int height, const std::vector<Channel>& channels,
              Imf::PixelType type = Imf::FLOAT, Imf::Compression c = Imf::ZIP_COMPRESSION,
              bool tiled = false);
// The same, with the header edited before it is written (attributes such as multiView or
// worldToCamera, or a data window of width x height moved off the origin).
void WriteExrWith(const std::string& path, int width, int height,
                  const std::vector<Channel>& channels,
                  const std::function<void(Imf::Header&)>& edit);
// A two-part EXR file: part `first` with channels `a`, part `second` with channels `b`.
void WriteTwoPartExr(const std::string& path, int width, int height, const std::string& first,
                     const std::vector<Channel>& a, const std::string& second,
                     const std::vector<Channel>& b);
// Every channel of an EXR file, by name, as float.
std::vector<Channel> ReadExrChannels(const std::string& path, int* width = nullptr,
                                     int* height = nullptr);

struct CommandResult {
  int exitCode;
  std::string out, err;
};
// Runs the kestrin command with these arguments (no shell), collecting stdout and stderr.
// `env` entries ("NAME=value") are added to this process's environment for the run.
CommandResult RunKestrin(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// A fresh folder for one test.
std::string TempDir();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace kestrin::test
