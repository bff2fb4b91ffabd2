// Every format but EXR behind the format interface (format.h), through the OpenImageIO module
// (oiio_module.h), loaded the first time such a file is used.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "files/format.h"
#include "files/header.h"
#include "files/oiio_module.h"
#include "files/staging.h"
#include "host/locations.h"

namespace kestrin::files {

using host::Image;

namespace fs = std::filesystem;
namespace {

using front::Quoted;

FileLayout OtherLayout(const OiioPixels& px) {
  FileLayout layout;
  const char* type = px.storage == PixelStorage::UInt8    ? "uint8"
                     : px.storage == PixelStorage::UInt16 ? "uint16"
                     : px.storage == PixelStorage::Half   ? "half"
                                                          : "float";
  // Entries keep the file's channel order, so an index into this layout is also the channel number
  // that the module's read takes.
  for (const std::string& c : px.channels) layout.channels.push_back({"", c, type, c});
  return layout;
}

// Works from the header first: probe fills `px`, the size, layer and memory checks run on it, and
// only then are pixels read. A refused file therefore costs no pixel memory. Failures of probe and
// read leave as FileError with the module's reason in brackets.
front::ImageRef ReadOther(const InputFile& file, const std::string& layer,
                          const ReadOptions& options, FileRecord& record) {
  const std::string& path = file.Path();
  const OiioModule& oiio = Oiio();
  OiioPixels px;
  std::string error;
  if (!oiio.probe(file.Fd(), path.c_str(), px, error))
    throw FileError(Quoted(path) + ": not a readable image file (" + error + ")");
  CheckSize(px.width, px.height, path, options.limits);
  const FileLayout layout = OtherLayout(px);
  const Selection selection = SelectChannels(layout, layer, path);
  const ChannelMap map = MapSelection(layout, selection, path, layer);
  // Only the span of channels the run uses is read.
  const auto [first, last] =
      std::minmax_element(selection.channels.begin(), selection.channels.end());
  // The span is half-open, and channels between the picked ones are read along with them: picking
  // 3 and 5 gives chbegin 3 and chend 6, three floats a pixel.
  const int chbegin = *first, chend = *last + 1;
  const long long pixels = static_cast<long long>(px.width) * px.height;
  // The interleaved floats in `px.data` and the host image exist together while the one is copied
  // into the other, so both are counted.
  CheckBytes(pixels * (kHostPixelBytes + 4LL * (chend - chbegin)), "the image", path,
             options.limits);
  // `px` goes back in as probe filled it: the module opens the file again and refuses it if the
  // size or channel count no longer matches what was checked above.
  if (!oiio.read(file.Fd(), path.c_str(), px, chbegin, chend, options.colorspace.c_str(),
                 options.raw, error))
    throw FileError(Quoted(path) + ": cannot be read (" + error + ")");
  record.type = px.storage;
  // A reader that names no display window: the data window is the frame.
  if (px.fullWidth <= 0 || px.fullHeight <= 0) {
    px.fullX = px.x;
    px.fullY = px.y;
    px.fullWidth = px.width;
    px.fullHeight = px.height;
  }
  // Window corners are inclusive, hence the - 1: a frame at 0 that is 1920 wide ends at 1919. The
  // sum is made in 64 bits because an origin near the int limit plus a width would overflow.
  const FileWindow display{px.fullX, px.fullY, static_cast<long long>(px.fullX) + px.fullWidth - 1,
                           static_cast<long long>(px.fullY) + px.fullHeight - 1};
  SetWindows(record,
             {px.x, px.y, static_cast<long long>(px.x) + px.width - 1,
              static_cast<long long>(px.y) + px.height - 1},
             display, path);
  record.pixelAspect = px.pixelAspect;
  record.attributes = std::move(px.attributes);
  front::ImageRef image = front::NewImage(px.width, px.height);
  std::vector<int> picked = selection.channels;
  // File channel numbers become positions within the span that was read: 3 and 5 with chbegin 3
  // turn into 0 and 2.
  for (int& i : picked) i -= chbegin;
  FillFromInterleaved(*image, map, px.data.data(), static_cast<size_t>(chend - chbegin), picked);
  return image;
}

// Writes through OpenImageIO and returns the file's length, or nothing when its writer wrote
// `path` itself (a format it cannot encode in memory).
std::optional<uint64_t> WriteOther(int fd, const std::string& path, const std::string& target,
                                   const Image& image, const WriteOptions& options) {
  const OiioModule& oiio = Oiio();
  std::vector<float> rgba(static_cast<size_t>(image.Width()) * image.Height() * 4);
  CopyToInterleaved(image, rgba.data());
  // The pixel type follows the record the output is modelled on unless the options ask for float
  // or half. The format's writer may still store another type.
  PixelStorage storage = options.like.type;
  if (options.type == OutputType::Float) storage = PixelStorage::Float;
  if (options.type == OutputType::Half) storage = PixelStorage::Half;
  std::string error;
  std::vector<unsigned char> bytes;
  // `path` is where a writer that needs a real file puts it, while `target` selects the format and
  // is the name used in messages. `bytes` stays empty when the writer cannot encode in memory.
  if (!oiio.write(path.c_str(), target.c_str(), rgba.data(), image.Width(), image.Height(), storage,
                  options.colorspace.c_str(), options.raw, options.like, bytes, error))
    throw WriteError(Quoted(target) + ": cannot be written (" + error + ")");
  return WriteAll(fd, bytes, target);
}

OiioPixels Probe(const InputFile& file) {
  OiioPixels px;
  std::string error;
  if (!Oiio().probe(file.Fd(), file.Path().c_str(), px, error))
    throw FileError(Quoted(file.Path()) + ": not a readable image file (" + error + ")");
  return px;
}

// Holds accepts any file, so one that is no image is turned away later, by the probe in Measure,
// Layout or Read. The class has no state of its own, which lets one const instance serve all
// callers.
class Other : public Format {
 public:
  // OpenImageIO tells a format by reading the file: any file may be one.
  bool Holds(const InputFile&) const override { return true; }

  std::string Kind() const override { return "an image file"; }

  ImageFootprint Measure(const InputFile& file, const ReadLimits& limits) const override {
    const OiioPixels px = Probe(file);
    CheckSize(px.width, px.height, file.Path(), limits);
    ImageFootprint f;
    f.width = px.width;
    f.height = px.height;
    // No layer is chosen yet, so every channel counts as a float, 16 bytes a pixel for four
    // channels. ReadOther counts just the span it reads, so its figure is never above this one for
    // the same header.
    f.bytes =
        f.width * f.height * (kHostPixelBytes + 4 * static_cast<long long>(px.channels.size()));
    return f;
  }

  FileLayout Layout(const InputFile& file) const override { return OtherLayout(Probe(file)); }

  Decoded Read(const InputFile& file, const std::string& what,
               const ReadOptions& options) const override {
    Decoded d;
    d.image = ReadOther(file, what, options, d.record);
    return d;
  }

  // Other formats have no offsets to check: the whole file is read.
  std::string WhyIncomplete(const InputFile& file) const override {
    // Decodes all channels and discards them. Raw with an empty colour space skips conversion, so
    // only the file's own data can fail it. Exceptions, such as Oiio() failing to load the module,
    // become the returned text too.
    try {
      OiioPixels px;
      std::string error;
      const char* path = file.Path().c_str();
      if (!Oiio().probe(file.Fd(), path, px, error) ||
          !Oiio().read(file.Fd(), path, px, 0, static_cast<int>(px.channels.size()), "", true,
                       error))
        return "it does not read (" + error + ")";
    } catch (const std::exception& e) {
      return std::string("it does not read (") + e.what() + ")";
    }
    return "";
  }

  // An empty text means writable. A module that cannot be loaded is not reported this way: Oiio()
  // throws FileError through here.
  std::string WhyNotWritable(const std::string& path) const override {
    std::string error;
    return Oiio().canWrite(path.c_str(), error) ? "" : error;
  }

  void CheckWriteOptions(const std::string& path, const WriteOptions& options) const override {
    if (options.compression) throw FileError(Quoted(path) + ": a compression is for EXR outputs");
    std::string error;
    if (!options.raw && !Oiio().checkColour(options.colorspace.c_str(), error))
      throw FileError(Quoted(path) + ": " + error);
  }

  bool StoresHalf(const FileRecord&, OutputType) const override { return false; }

  std::optional<uint64_t> Write(int fd, const std::string& temporary, const std::string& target,
                                const Image& image, const WriteOptions& options) const override {
    return WriteOther(fd, temporary, target, image, options);
  }
};

}  // namespace

const Format& OiioFormat() {
  static const Other format{};
  return format;
}

namespace {

// The folder of the binary that holds this code: the command, or the Python module. The
// OpenImageIO module built with it sits beside either in a build tree; installed, it is where
// the plug-in is.
fs::path CodeDir() {
  // dladdr finds the binary that contains this function's own address. If it cannot, the running
  // executable's folder is used, and after that the current directory.
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&CodeDir), &where) && where.dli_fname)
    return fs::path(where.dli_fname).parent_path();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

const OiioModule& Oiio() {
  static std::once_flag once;
  static const OiioModule* module = nullptr;
  static std::string error;
  // The search and load run once, even with several threads calling. A failure is remembered in
  // `error`, and later calls throw it again without another attempt.
  std::call_once(once, [] {
    fs::path found = CodeDir() / "kestrin_oiio.so";
    std::error_code ec;
    if (!fs::is_regular_file(found, ec)) found = front::FindPluginFile("kestrin_oiio.so");
    if (found.empty()) {
      error = "kestrin_oiio.so is neither beside " + CodeDir().string() + " nor with the plug-in";
      return;
    }
    const std::string path = found.string();
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a read, and
    // RTLD_LOCAL keeps the module's symbols from resolving references in libraries loaded later.
    // The handle is not closed after success, because the returned table lies inside the module.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* why = dlerror();
      error = why ? why : path;
      return;
    }
    auto entry = reinterpret_cast<const OiioModule* (*)()>(dlsym(handle, "kestrin_oiio_module"));
    if (entry) {
      module = entry();
    } else {
      const char* why = dlerror();
      error = path + ": " + (why ? why : "no kestrin_oiio_module entry");
    }
  });
  if (!module)
    throw FileError("the OpenImageIO module for non-EXR files cannot be loaded (" + error + ")");
  return *module;
}

std::string OiioVersion() {
  try {
    const OiioModule& module = Oiio();
    // The module's own handle, found again from where its table lies.
    Dl_info where{};
    if (!dladdr(&module, &where) || !where.dli_fname) return "";
    // RTLD_NOLOAD yields a handle only if the module is already loaded. It also adds a reference,
    // which the dlclose below gives back, leaving the module loaded for Oiio()'s callers.
    void* handle = dlopen(where.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) return "";
    auto version = reinterpret_cast<const char* (*)()>(dlsym(handle, "kestrin_oiio_version"));
    // The text is copied into a string before dlclose, as the characters belong to the module.
    const std::string text = version ? version() : "";
    dlclose(handle);
    return text;
  } catch (const FileError&) {
    return "";
  }
}

}  // namespace kestrin::files
