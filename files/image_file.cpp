/*
 * Reads, checks and writes image files by choosing a format and handing the work to it. An input's
 * spec is split into path and layer, opened as an InputFile, and passed to the format its content
 * shows, with library exceptions turned into FileError. An output goes to the format its name
 * calls for, is written to a temporary by a Stage function, and takes its place through Commit,
 * which the Write functions call at once and callers of the Stage functions call themselves.
 */
#include "files/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "files/format.h"
#include "host/front.h"

namespace kestrin::files {

using host::Image;

namespace fs = std::filesystem;

using front::Quoted;

namespace {

std::string NotAnInput(const std::string& path, unsigned mode) {
  if (S_ISDIR(mode)) return Quoted(path) + ": is a directory, not an image file";
  return Quoted(path) + ": is " + NotRegularKind(mode) +
         ", not an image file; inputs are regular files";
}

}  // namespace

// The destructor does not run when a constructor throws, so each failure after the open closes the
// descriptor itself.
InputFile::InputFile(const std::string& path) : path_(path) {
  // O_NOCTTY keeps a terminal opened by mistake from becoming the process's controlling one, and
  // O_CLOEXEC keeps the descriptor out of programs the process starts.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FileError(Quoted(path) + ": no such file");
    throw FileError(Quoted(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  }
  struct stat st {};
  const int flags = fcntl(fd_, F_GETFL);
  if (fstat(fd_, &st) != 0 || flags < 0) {
    // Saved first, because close may overwrite errno before the message is made.
    const int error = errno;
    close(fd_);
    throw FileError(Quoted(path) + ": cannot be opened (" + std::strerror(error) + ")");
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd_);
    throw FileError(NotAnInput(path, st.st_mode));
  }
  // Reads of a regular file never wait anyway; the flag is cleared so that no library's reader
  // sees EAGAIN.
  if (fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd_);
    throw FileError(Quoted(path) + ": cannot be opened (" + std::strerror(error) + ")");
  }
  // The size at opening; a file that grows or shrinks later does not change it.
  size_ = static_cast<uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  close(fd_);
}

// pread takes its own offset and leaves the descriptor's position alone, so calls do not disturb
// one another. A short read is continued: if 60 of 100 bytes arrive, the next call asks for 40 at
// `at` + 60. Callers must compare the result with `n`, as an error looks the same as the end of
// the file.
size_t InputFile::ReadAt(void* data, size_t n, uint64_t at) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t r =
        pread(fd_, static_cast<char*>(data) + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

ImageFootprint MeasureImage(const std::string& spec, const ReadLimits& limits) {
  const std::string path = FilePathOf(spec);
  const InputFile file(path);
  try {
    return FormatOfFile(file).Measure(file, limits);
  } catch (const FileError&) {
    // Already names the path, so it passes unwrapped; the handler below would put a second message
    // around it.
    throw;
  } catch (const std::exception& e) {
    throw FileError(Quoted(path) + ": not a readable image file (" + e.what() + ")");
  }
}

void CheckColourSpace(const std::string& colorspace, const std::string& what) {
  std::string error;
  if (!Oiio().checkColour(colorspace.c_str(), error)) throw FileError(what + ": " + error);
}

std::string FilePathOf(const std::string& spec) {
  std::error_code ec;
  const auto colon = spec.rfind(':');
  // Splits at the last colon: "a.exr:dof" gives "a.exr", while ":dof" stays whole. The error_code
  // overload makes a failed lookup count as a missing file instead of throwing.
  if (fs::exists(spec, ec) || colon == std::string::npos || colon == 0) return spec;
  return spec.substr(0, colon);
}

void CheckInputFile(const std::string& path) {
  struct stat st {};
  // stat follows links and does not open the file, so a FIFO cannot block here.
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FileError(Quoted(path) + ": no such file");
    throw FileError(Quoted(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  }
  if (!S_ISREG(st.st_mode)) throw FileError(NotAnInput(path, st.st_mode));
}

FileImage ReadImage(const std::string& spec, const ReadOptions& options) {
  const std::string path = FilePathOf(spec);
  // The + 1 skips the colon. For "a.exr:" it lands on the end of the string, which substr allows,
  // and the layer is empty as if no colon were there.
  const std::string layer = path.size() < spec.size() ? spec.substr(path.size() + 1) : "";
  const InputFile file(path);
  try {
    Decoded read = FormatOfFile(file).Read(file, layer, options);
    if (options.toCamera != PassSpace::AsIs) {
      // A matrix given in the options wins over the one in the file's header.
      const std::optional<WorldToCamera>& m =
          options.worldToCamera ? options.worldToCamera : read.worldToCamera;
      if (!m)
        throw FileError(Quoted(path) +
                        ": holds no worldToCamera matrix to turn the pass into camera "
                        "space; give one with --world-to-camera");
      ToCameraSpace(*read.image, options.toCamera, *m, path);
    }
    return {std::move(read.image), read.record};
  } catch (const FileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it is not reported as an unreadable
    // image.
    throw;
  } catch (const std::exception& e) {
    throw FileError(Quoted(path) + ": not a readable image file (" + e.what() + ")");
  }
}

front::ImageRef PickChannels(const front::ImageRef& image, const std::string& what,
                             const std::string& name) {
  // The channels as an EXR file of the image lists them: sorted by name.
  FileLayout layout;
  // This order and the 3 - i below depend on each other: R is index 3 here and offset 0 in the
  // pixels, A is index 0 and offset 3.
  for (const char* c : {"A", "B", "G", "R"}) layout.channels.push_back({"", c, "float", c});
  const Selection selection = SelectChannels(layout, what, name);
  std::vector<int> picked;
  for (int i : selection.channels) picked.push_back(3 - i);  // the offset in R, G, B, A
  // Picked channels map by position, so only the exact order R, G, B, A leaves the image
  // unchanged; named ones map by name, so having all four is enough.
  const bool same =
      selection.positional ? picked == std::vector<int>{0, 1, 2, 3} : picked.size() == 4;
  // Returns the caller's own image, not a copy, so a later change to one shows in the other.
  if (same) return image;  // every channel where it was
  // The cast comes first so that the product is computed in size_t and not in int.
  std::vector<float> rgba(static_cast<size_t>(image->Width()) * image->Height() * 4);
  CopyToInterleaved(*image, rgba.data());
  front::ImageRef picked_image = front::NewImage(image->Width(), image->Height());
  FillFromInterleaved(*picked_image, MapSelection(layout, selection, name, what), rgba.data(), 4,
                      picked);
  return picked_image;
}

void CheckWritable(const std::string& path) {
  if (path.empty()) throw FileError("an output path is empty");
  // Folder and file checks use the path WriteTarget returns, while the messages and the choice of
  // format keep the path as given.
  const fs::path file(WriteTarget(path));
  const fs::path dir = FolderOf(file);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw FileError(Quoted(path) + ": the folder " + Quoted(dir.string()) + " does not exist");
  // Creating or renaming an entry in a folder needs search permission as well as write permission.
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    throw FileError(Quoted(path) + ": the folder " + Quoted(dir.string()) + " cannot be written (" +
                    std::strerror(errno) + ")");
  if (const std::string why = WhyNotReplaceable(file.string()); !why.empty())
    throw FileError(Quoted(path) + ": " + why);
  if (const std::string why = FormatForName(path).WhyNotWritable(path); !why.empty())
    throw FileError(Quoted(path) + ": no image format is written under this name (" + why + ")");
}

bool StoresHalf(const std::string& path, const FileRecord& like, OutputType type) {
  return FormatForName(path).StoresHalf(like, type);
}

StagedFile StageImage(const std::string& target, const Image& image, const WriteOptions& options) {
  const Format& format = FormatForName(target);
  // Checked before Stage is called, so refused options stop the output before any writing begins.
  format.CheckWriteOptions(target, options);
  return Stage(target, [&](const std::string& tmp, int fd) {
    // The format was chosen by the target's name; the temporary's name has no say in it.
    return format.Write(fd, tmp, target, image, options);
  });
}

void CheckWriteOptions(const std::string& path, const WriteOptions& options) {
  FormatForName(path).CheckWriteOptions(path, options);
}

void WriteImage(const std::string& target, const Image& image, const WriteOptions& options) {
  StageImage(target, image, options).Commit();
}

StagedFile StageDisplayPicture(const std::string& target, const std::vector<float>& rgba, int width,
                               int height, const std::vector<OiioLabel>& labels,
                               const std::string& colorspace) {
  const OiioModule& oiio = Oiio();
  // The module encodes the picture into `bytes`, and WriteAll puts them into the open temporary.
  // It gets a bare pointer, so `rgba` must hold width * height * 4 floats: 8,294,400 for 1920 by
  // 1080.
  return Stage(target, [&](const std::string& tmp, int fd) -> std::optional<uint64_t> {
    std::string error;
    std::vector<unsigned char> bytes;
    if (!oiio.writeDisplay(tmp.c_str(), target.c_str(), rgba.data(), width, height, labels,
                           colorspace.c_str(), bytes, error))
      throw WriteError(Quoted(target) + ": cannot be written (" + error + ")");
    return WriteAll(fd, bytes, target);
  });
}

void WriteDisplayPicture(const std::string& target, const std::vector<float>& rgba, int width,
                         int height, const std::vector<OiioLabel>& labels,
                         const std::string& colorspace) {
  StageDisplayPicture(target, rgba, width, height, labels, colorspace).Commit();
}

// Reasons are returned rather than thrown, the cheapest tests first. Any failure of stat, not just
// a missing file, is reported as not existing.
std::string WhyIncomplete(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "it does not exist";
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "it is a folder" : "it is no regular file";
  if (st.st_size == 0) return "it is empty";
  // Optional so that the file can be opened inside the try block and still be used after it.
  std::optional<InputFile> file;
  try {
    file.emplace(path);
  } catch (const FileError& e) {
    return e.what();
  }
  // A file named for a format it does not hold is not what was written there.
  const Format& named = FormatForName(path);
  if (!named.Holds(*file)) return "it is not " + named.Kind();
  return FormatOfFile(*file).WhyIncomplete(*file);
}

// Takes a plain path: unlike ReadImage, it does not split off a layer after a colon.
FileLayout ReadLayout(const std::string& path) {
  const InputFile file(path);
  try {
    return FormatOfFile(file).Layout(file);
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(Quoted(path) + ": not a readable image file (" + e.what() + ")");
  }
}

}  // namespace kestrin::files
