/*
 * Writes small EXR files through OpenEXR, reads EXR files back as float, and runs the kestrin
 * program as a child process for the command-line tests. The two single-part writers share one
 * routine and differ only in what the caller may choose. RunKestrin makes a folder with TempDir,
 * sends the child's output to two files there, and reads both back before deleting the folder.
 * Whoever calls TempDir directly has to remove the folder.
 */
#include "tests/support/files.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kestrin::test {

namespace {

// `edit` runs after the compression is set and before the channels are added, so it can override
// the compression as well as move the window. It has to keep the window at width x height, because
// the values are laid out for that size.
void Write(const std::string& path, int width, int height, const std::vector<Channel>& channels,
           Imf::PixelType type, Imf::Compression c, bool tiled,
           const std::function<void(Imf::Header&)>& edit) {
  Imf::Header header(width, height);
  header.compression() = c;
  if (edit) edit(header);
  Imf::FrameBuffer fb;
  // The values fill the data window, which `edit` may have moved off the origin.
  const Imath::Box2i dw = header.dataWindow();
  // OpenEXR writes a channel only from a slice of the channel's own type.
  std::vector<std::vector<Imath::half>> halves;
  // The slices keep bare pointers into these buffers, so the buffers must last until the pixels
  // are written.
  halves.reserve(channels.size());
  for (const Channel& ch : channels) {
    header.channels().insert(ch.name, Imf::Channel(type));
    if (type == Imf::HALF) {
      halves.emplace_back(ch.values.begin(), ch.values.end());
      fb.insert(ch.name, Imf::Slice::Make(Imf::HALF, halves.back().data(), dw));
    } else {
      fb.insert(ch.name, Imf::Slice::Make(Imf::FLOAT, ch.values.data(), dw));
    }
  }
  if (tiled) {
    // Tiles of 3 x 3 let a tiny image span several: one of 4 x 4 has 2 x 2 tiles, those at the
    // right and bottom cut to one pixel.
    header.setTileDescription(Imf::TileDescription(3, 3, Imf::ONE_LEVEL));
    Imf::TiledOutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
  } else {
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(height);
  }
}

}  // namespace

void WriteExr(const std::string& path, int width, int height, const std::vector<Channel>& channels,
              Imf::PixelType type, Imf::Compression c, bool tiled) {
  Write(path, width, height, channels, type, c, tiled, {});
}

void WriteExrWith(const std::string& path, int width, int height,
                  const std::vector<Channel>& channels,
                  const std::function<void(Imf::Header&)>& edit) {
  Write(path, width, height, channels, Imf::FLOAT, Imf::ZIP_COMPRESSION, false, edit);
}

void WriteTwoPartExr(const std::string& path, int width, int height, const std::string& first,
                     const std::vector<Channel>& a, const std::string& second,
                     const std::vector<Channel>& b) {
  std::vector<Imf::Header> headers;
  for (const auto* name : {&first, &second}) {
    Imf::Header h(width, height);
    h.setName(*name);
    h.setType(Imf::SCANLINEIMAGE);
    headers.push_back(h);
  }
  for (const Channel& ch : a) headers[0].channels().insert(ch.name, Imf::Channel(Imf::FLOAT));
  for (const Channel& ch : b) headers[1].channels().insert(ch.name, Imf::Channel(Imf::FLOAT));
  Imf::MultiPartOutputFile out(path.c_str(), headers.data(), 2);
  int part = 0;
  // Parts follow header order, part 0 from `a` and part 1 from `b`. Their windows start at (0, 0),
  // so a slice's base is simply the first value.
  for (const auto* channels : {&a, &b}) {
    Imf::OutputPart p(out, part++);
    Imf::FrameBuffer fb;
    for (const Channel& ch : *channels)
      fb.insert(ch.name, Imf::Slice(Imf::FLOAT,
                                    reinterpret_cast<char*>(const_cast<float*>(ch.values.data())),
                                    sizeof(float), sizeof(float) * width));
    p.setFrameBuffer(fb);
    p.writePixels(height);
  }
}

std::vector<Channel> ReadExrChannels(const std::string& path, int* width, int* height) {
  Imf::InputFile in(path.c_str());
  const Imath::Box2i dw = in.header().dataWindow();
  // The window's bounds are inclusive: 0 to 31 is 32 pixels.
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  if (width) *width = w;
  if (height) *height = h;
  std::vector<Channel> channels;
  for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it)
    channels.push_back(
        {it.name(), std::vector<float>(static_cast<size_t>(w) * h), it.channel().type});
  Imf::FrameBuffer fb;
  for (Channel& ch : channels) {
    // OpenEXR finds pixel (x, y) at base + x * xStride + y * yStride, so the base is moved back to
    // put the window's first pixel at values[0]. With min (2, 3) and w = 10 it lies 2 + 30 = 32
    // floats earlier. A FLOAT slice also has half channels converted on reading.
    char* base = reinterpret_cast<char*>(ch.values.data()) -
                 (dw.min.x + static_cast<ptrdiff_t>(dw.min.y) * w) * sizeof(float);
    fb.insert(ch.name, Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * w));
  }
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  return channels;
}

CommandResult RunKestrin(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  const std::string dir = TempDir();
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With files instead of pipes, the child cannot stall on a full pipe while waitpid waits for it.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_s{KESTRIN_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once argv_s is complete, since growing it could move the strings.
  // posix_spawn needs the null at the end.
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, KESTRIN_BIN, &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " KESTRIN_BIN);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal's number, as shells do: 139 for signal
  // 11.
  CommandResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
                  ReadFile(err)};
  std::filesystem::remove_all(dir);
  return r;
}

std::string TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  return tmpl;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just as an empty file does.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

}  // namespace kestrin::test
