// kestrin: the Kestrin tools on numpy arrays.
//
//   kestrin.tools()                      the catalogue: registry id, name, category
//   kestrin.info(tool)                   a tool's inputs in declaration order
//   kestrin.run(tool, inputs, threads, strict)
//                                        one request; a Result with .image and .values
//
// Tools are driven through the host's front API, as the command-line host drives them, so a
// run here and a `kestrin run` on the same pixels give the same bytes. Refusals of the front
// API (and of this module: arrays of the wrong shape, values of the wrong kind) raise
// ValueError with the input named. Images a tool needs of one size that differ give a
// kestrin.SizeWarning (strict=True refuses the run instead). The GIL is released while pixels
// are copied and while the tool runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <tbb/task_arena.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files/channels.h"
#include "files/image_file.h"
#include "files/init.h"
#include "files/memory.h"
#include "files/passes.h"
#include "front/tool_notes.h"
#include "host/front.h"
#include "host/locations.h"
#include "host/operator.h"
#include "host/version.h"

namespace py = pybind11;

namespace kestrin::python {

using host::Image;
using host::Registry;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

using front::Quoted;

py::object Optional(const std::optional<double>& v) {
  return v ? py::object(py::float_(*v)) : py::object(py::none());
}

py::dict Describe(const front::InputInfo& in, const std::string& registryId) {
  py::dict d;
  d["id"] = in.id;
  d["name"] = in.name;
  d["shape"] = front::ShapeName(in.shape);
  if (in.shape == front::Shape::MultiButton) {
    d["default"] = in.defaultButton;
  } else if (in.IsNumber() || in.shape == front::Shape::DisplayOnly) {
    d["default"] = in.defaultValue;
  } else {
    d["default"] = py::none();
  }
  d["min"] = Optional(in.min);
  d["max"] = Optional(in.max);
  d["max_scale"] = Optional(in.maxScale);
  d["integer"] = in.integer;
  d["required"] = in.required;
  d["main_link"] = in.mainLink;
  d["buttons"] = in.buttons;
  d["expects"] =
      in.IsImage() ? py::object(py::str(front::ExpectedPass(registryId, in.id))) : py::none();
  return d;
}

// The category of the warning about images of different sizes: kestrin.SizeWarning.
PyObject* sizeWarning = nullptr;

// An image array waiting to be copied into its host image once the GIL is released.
struct PendingImage {
  std::string id;
  FloatArray array;
  front::ImageRef image;
  int channels;
};

std::string ShapeText(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// A Python text as UTF-8. One that has none (a lone surrogate, as os.fsdecode makes of bytes
// that are not UTF-8) is refused naming `what`, as any other bad value is.
std::string Text(const py::handle& value, const std::string& what) {
  if (!py::isinstance<py::str>(value))
    throw front::Refused(what + ": takes a text, not a " + TypeName(value));
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!utf8) {
    PyErr_Clear();
    throw front::Refused(what + ": " + std::string(py::repr(value)) +
                         " is not valid Unicode text (it holds a lone surrogate)");
  }
  return std::string(utf8, static_cast<size_t>(size));
}

// True and False are numbers to Python, but a checkbox or slider given one was most likely
// given the wrong input.
bool IsBool(const py::handle& value) {
  return py::isinstance<py::bool_>(value) ||
         py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

// Integer arrays hold code values: scaled to 0..1 as OpenImageIO converts them (the value
// times the float reciprocal of the type's maximum), with no colour decoding.
py::object ScaledIfInteger(const py::handle& value) {
  if (!py::isinstance<py::array>(value)) return py::reinterpret_borrow<py::object>(value);
  const py::array array = py::reinterpret_borrow<py::array>(value);
  const py::dtype type = array.dtype();
  if (type.kind() != 'u' || (type.itemsize() != 1 && type.itemsize() != 2)) return array;
  py::module_ numpy = py::module_::import("numpy");
  const float scale = type.itemsize() == 1 ? 1.0f / 255.0f : 1.0f / 65535.0f;
  return array.attr("astype")("float32") * numpy.attr("float32")(scale);
}

// Refuses an array of a shape no image has.
void CheckShape(const std::string& id, const py::array& array) {
  const bool shaped =
      array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) >= 1 && array.shape(2) <= 4);
  if (!shaped)
    throw front::Refused(Quoted(id) +
                         ": an image array has shape (H, W) or (H, W, C) with C 1 to 4, not " +
                         ShapeText(array));
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
    throw front::Refused(Quoted(id) + ": an image of " + ShapeText(array) + " is too large");
}

PendingImage ImageFromArray(const std::string& id, const py::handle& given) {
  const py::object value = ScaledIfInteger(given);
  if (py::isinstance<py::array>(value)) CheckShape(id, py::reinterpret_borrow<py::array>(value));
  FloatArray array = FloatArray::ensure(value);
  if (!array) {
    if (!py::isinstance<py::array>(value)) {
      PyErr_Clear();
      throw front::Refused(Quoted(id) + ": takes an image array, not a " + TypeName(value));
    }
    // An array numpy could not copy to float32: most often a view with strides of 0 (as
    // broadcast_to makes) whose copy takes more memory than there is. Asked again, numpy says
    // why (the first answer was cleared).
    const py::array a = py::reinterpret_borrow<py::array>(value);
    const std::string shape = Quoted(id) + ": an image array of shape " + ShapeText(a);
    std::string why = "numpy could not copy it";
    try {
      py::module_::import("numpy").attr("ascontiguousarray")(value, "float32");
    } catch (const py::error_already_set& e) {
      if (e.matches(PyExc_MemoryError))
        throw front::Refused(shape + " takes " +
                             files::FormatBytes(static_cast<long long>(a.size()) * 4) +
                             " as float32 pixels, more memory than there is");
      why = e.what();
    }
    throw front::Refused(shape + " could not be copied to float32 pixels: " + why);
  }
  CheckShape(id, array);
  const int channels = array.ndim() == 2 ? 1 : static_cast<int>(array.shape(2));
  front::ImageRef image =
      front::NewImage(static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)));
  return PendingImage{id, std::move(array), std::move(image), channels};
}

// Copies an array's pixels into its host image: rows flipped (an array holds its top row
// first, a host image its bottom row), channels mapped by count as the command maps a file's.
void Fill(PendingImage& p) {
  std::vector<int> identity(static_cast<size_t>(p.channels));
  for (int c = 0; c < p.channels; ++c) identity[static_cast<size_t>(c)] = c;
  files::FillFromInterleaved(*p.image, files::MapByCount(p.channels), p.array.data(),
                             static_cast<size_t>(p.channels), identity);
}

void SetValue(front::Tool& tool, const std::string& id, const py::handle& value,
              std::vector<PendingImage>& pending) {
  const front::InputInfo& in = tool.Find(id);
  if (in.IsImage()) {
    if (value.is_none()) return tool.SetImage(id, front::ImageRef());
    PendingImage p = ImageFromArray(id, value);
    tool.SetImage(id, p.image);
    pending.push_back(std::move(p));
    return;
  }
  if (in.shape == front::Shape::MultiButton) {
    if (!py::isinstance<py::str>(value))
      throw front::Refused(Quoted(id) + ": takes a button text, not a " + TypeName(value));
    return tool.SetButton(id, Text(value, Quoted(id)));
  }
  if (!in.IsNumber()) return tool.SetNumber(id, 0.0);  // refused with the input's kind named
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
      (IsBool(value) && in.shape != front::Shape::Checkbox) || !PyNumber_Check(value.ptr()))
    throw front::Refused(Quoted(id) + ": takes a number, not a " + TypeName(value));
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw front::Refused(Quoted(id) + ": " + std::string(py::repr(value)) + " is not a number");
  }
  tool.SetNumber(id, number);
}

// Runs f on at most `threads` worker threads (0: all cores), as the tool's own run is limited.
template <class F>
void WithThreads(int threads, F&& f) {
  if (threads > 0) {
    tbb::task_arena arena(threads);
    arena.execute(f);
  } else {
    f();
  }
}

// Ctrl-C during a run. The host's parallel loops (the rows of the long tools) ask this before
// each chunk: on the thread that called run, when it is Python's main thread, the signals are
// checked with the GIL at most every 20 ms. Once a handler raises, the chunks not yet started
// are left, the loop throws host::Cancelled, and run raises the handler's exception.
class SignalCheck final : public host::CancelCheck {
 public:
  SignalCheck()
      : caller_(std::this_thread::get_id()),
        main_(py::module_::import("threading")
                  .attr("main_thread")()
                  .attr("ident")
                  .cast<unsigned long>() == PyThread_get_thread_ident()) {}

  bool Cancelled() override { return Interrupted(); }

  // The handler's exception is set (the caller holds the GIL again).
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }

 private:
  bool Interrupted() {
    if (interrupted_.load(std::memory_order_relaxed)) return true;
    if (!main_ || std::this_thread::get_id() != caller_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - checked_ < std::chrono::milliseconds(20)) return false;
    checked_ = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    interrupted_.store(true, std::memory_order_relaxed);
    return true;
  }

  const std::thread::id caller_;
  const bool main_;
  std::chrono::steady_clock::time_point checked_ = std::chrono::steady_clock::now();
  std::atomic<bool> interrupted_{false};
};

class Result {
 public:
  Result(py::object image, py::dict values)
      : image_(std::move(image)), values_(std::move(values)) {}
  const py::object& image() const { return image_; }
  const py::dict& values() const { return values_; }

 private:
  py::object image_;
  py::dict values_;
};

// Images the tool needs of one size that differ: a SizeWarning each, or refused when `strict`.
void CheckSizes(const Registry& reg, const std::vector<PendingImage>& pending, bool strict) {
  std::map<std::string, front::GivenSize> sizes;
  for (const PendingImage& p : pending) sizes[p.id] = {p.image->Width(), p.image->Height(), ""};
  for (const std::string& m : front::SizeMismatches(reg.ID().str(), sizes)) {
    if (strict) throw front::Refused(m + " (strict=True)");
    const std::string text = m + " (strict=True refuses the run)";
    if (PyErr_WarnEx(sizeWarning, text.c_str(), 1) < 0) throw py::error_already_set();
  }
}

Result Run(const py::str& toolText, const py::dict& inputs, const py::object& threads,
           bool strict) {
  const std::string toolId = Text(toolText, "\"tool\"");
  int threadCount = 0;
  if (!threads.is_none()) {
    // Any whole number, numpy's included (what has __index__), but not True or False.
    int overflow = 0;
    long long n = 0;
    if (!IsBool(threads) && PyIndex_Check(threads.ptr())) {
      const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(threads.ptr()));
      if (!index) throw py::error_already_set();
      n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    }
    if (overflow || n < 1 || n > INT_MAX)
      throw front::Refused("\"threads\": takes None or a whole number of at least 1, not " +
                           std::string(py::repr(threads)));
    if (n > host::MaxThreads())
      throw front::Refused("\"threads\": at most " + std::to_string(host::MaxThreads()) +
                           " (four per core), not " + std::to_string(n));
    threadCount = static_cast<int>(n);
  }
  const Registry& reg = front::FindToolOrRefuse(toolId);
  front::Tool tool(reg);
  std::vector<PendingImage> pending;
  for (const auto& [key, value] : inputs) {
    if (!py::isinstance<py::str>(key))
      throw front::Refused(std::string(py::repr(key)) + ": input ids are texts");
    SetValue(tool, Text(key, "an input id"), value, pending);
  }
  CheckSizes(reg, pending, strict);

  front::RunResult result;
  SignalCheck signals;
  try {
    py::gil_scoped_release unlocked;
    WithThreads(threadCount, [&] {
      for (PendingImage& p : pending) Fill(p);
    });
    const host::UseCancelCheck use(&signals);
    result = tool.Run(threadCount);
  } catch (const host::Cancelled&) {
    if (!signals.interrupted()) throw;
  }
  if (signals.interrupted()) throw py::error_already_set();

  py::object image = py::none();
  if (result.output) {
    const Image& out = *result.output;
    FloatArray array({static_cast<py::ssize_t>(out.Height()), static_cast<py::ssize_t>(out.Width()),
                      py::ssize_t{4}});
    float* rgba = array.mutable_data();
    {
      py::gil_scoped_release unlocked;
      WithThreads(threadCount, [&] { files::CopyToInterleaved(out, rgba); });
      result.output = front::ImageRef();
    }
    image = std::move(array);
  }
  py::dict values;
  for (const auto& [id, value] : result.shown) values[py::str(id)] = value;
  return Result(std::move(image), std::move(values));
}

std::string OptionalText(const py::object& value, const char* name) {
  if (value.is_none()) return "";
  if (!py::isinstance<py::str>(value))
    throw front::Refused(std::string("\"") + name + "\": takes a text or None, not a " +
                         TypeName(value));
  return Text(value, Quoted(name));
}

// Reads an image file as the command reads an input: PATH or PATH:WHAT (a layer, pass, view or
// channel list), channels mapped to red, green, blue and alpha, integer-coded files decoded to
// scene-linear. Returns float32 (H, W, 4), the top row first.
FloatArray Read(const py::str& path, bool raw, const py::object& colorspace,
                const py::object& camera, const py::object& worldToCamera) {
  const std::string spec = Text(path, "\"path\"");
  files::ReadOptions options;
  options.raw = raw;
  options.colorspace = OptionalText(colorspace, "colorspace");
  const std::string space = OptionalText(camera, "camera");
  if (!space.empty()) {
    const auto named = files::PassSpaceNamed(space);
    if (!named)
      throw front::Refused(
          "\"camera\": takes \"normals\", \"normals01\", \"positions\" or None, not " +
          Quoted(space));
    options.toCamera = *named;
  }
  if (!worldToCamera.is_none()) {
    py::array_t<double, py::array::c_style | py::array::forcecast> m =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(worldToCamera);
    if (!m || m.size() != 16) {
      PyErr_Clear();
      throw front::Refused("\"world_to_camera\": takes 16 numbers (a 4x4 matrix, row vectors)");
    }
    std::array<double, 16> values{};
    for (size_t i = 0; i < 16; ++i) values[i] = m.data()[i];
    options.worldToCamera = values;
  }
  front::ImageRef image;
  {
    py::gil_scoped_release unlocked;
    image = files::ReadImage(spec, options).image;
  }
  FloatArray array({static_cast<py::ssize_t>(image->Height()),
                    static_cast<py::ssize_t>(image->Width()), py::ssize_t{4}});
  float* rgba = array.mutable_data();
  {
    py::gil_scoped_release unlocked;
    files::CopyToInterleaved(*image, rgba);
    image = front::ImageRef();
  }
  return array;
}

// Writes an image array as the command writes an output: EXR through OpenEXR, other formats
// through OpenImageIO with colour encoded where they store integers.
void Write(const py::str& pathText, const py::handle& value, const py::str& typeText,
           const py::object& colorspace, bool raw, const py::object& compression) {
  const std::string path = Text(pathText, "\"path\""), type = Text(typeText, "\"type\"");
  PendingImage p = ImageFromArray("image", value);
  files::FileRecord like;
  if (type == "float") {
    like.type = files::PixelStorage::Float;
  } else if (type == "half") {
    like.type = files::PixelStorage::Half;
  } else if (type == "uint8") {
    like.type = files::PixelStorage::UInt8;
  } else if (type == "uint16") {
    like.type = files::PixelStorage::UInt16;
  } else {
    throw front::Refused("\"type\": takes \"float\", \"half\", \"uint8\" or \"uint16\", not " +
                         Quoted(type));
  }
  files::WriteOptions options{
      files::OutputType::Same, OptionalText(colorspace, "colorspace"), raw, {}, like};
  if (const std::string name = OptionalText(compression, "compression"); !name.empty()) {
    try {
      options.compression = files::CompressionNamed(name);
    } catch (const std::invalid_argument& e) {
      throw front::Refused(std::string("\"compression\": ") + e.what());
    }
    try {
      files::CheckWriteOptions(path, options);
    } catch (const files::FileError& e) {
      throw front::Refused(e.what());  // a value this path cannot take, not a file that failed
    }
  }
  py::gil_scoped_release unlocked;
  front::ImageRef image = front::NewImage(p.image->Width(), p.image->Height());
  p.image = image;
  Fill(p);
  files::WriteImage(path, *image, options);
}

}  // namespace
}  // namespace kestrin::python

PYBIND11_MODULE(kestrin, m) {
  using namespace kestrin;
  using namespace kestrin::python;
  m.doc() = "The Kestrin tools on numpy arrays.";
  // OpenEXR's pool, sized as the command sizes it: reads and writes use every usable core.
  files::Init();

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const front::Refused& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const files::FileError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });

  front::LoadDefaultPlugin();
  m.attr("__version__") = KESTRIN_VERSION;

  sizeWarning = PyErr_NewExceptionWithDoc(
      "kestrin.SizeWarning",
      "Images a tool needs of one size were given in different sizes; the tool keeps its "
      "defined behaviour (most leave their output cleared). run(..., strict=True) refuses such "
      "a run instead.",
      PyExc_UserWarning, nullptr);
  if (!sizeWarning) throw py::error_already_set();
  m.attr("SizeWarning") = py::handle(sizeWarning);

  py::class_<Result>(m, "Result", "What one run of a tool gave.")
      .def_property_readonly("image", &Result::image,
                             "The output as a float32 array (H, W, 4) of red, green, blue, alpha; "
                             "None when the tool set no output.")
      .def_property_readonly("values", &Result::values,
                             "The display-only values the tool showed, by input id.")
      .def("__repr__", [](const Result& r) {
        std::string s = "<kestrin.Result image=";
        s += r.image().is_none() ? std::string("None")
                                 : std::string(py::str(r.image().attr("shape")));
        return s + " values=" + std::string(py::repr(r.values())) + ">";
      });

  m.def(
      "tools",
      [] {
        py::list tools;
        for (const front::ToolEntry& e : front::Catalogue()) {
          py::dict d;
          d["id"] = e.registryId;
          d["name"] = e.name;
          d["category"] = e.category;
          tools.append(d);
        }
        return tools;
      },
      "The registered tools in catalogue order: dicts of registry id, name and category.");

  m.def(
      "info",
      [](const py::str& tool) {
        const Registry& reg = front::FindToolOrRefuse(Text(tool, "\"tool\""));
        front::Tool t(reg);
        py::list inputs;
        for (const front::InputInfo& in : t.Inputs()) inputs.append(Describe(in, reg.ID().str()));
        return inputs;
      },
      py::arg("tool"),
      "A tool's inputs in declaration order: dicts of id, name (the display name), shape, "
      "default, min, max, max_scale, integer, required, main_link and buttons.");

  m.def("read", &Read, py::arg("path"), py::arg("raw") = false, py::arg("colorspace") = py::none(),
        py::arg("camera") = py::none(), py::arg("world_to_camera") = py::none(),
        "Reads an image file as `kestrin run` reads an input: \"PATH\" or \"PATH:WHAT\" (a "
        "layer, a pass name such as depth, N, P, uv, motion or rgba, a view such as left.depth, "
        "or channels by name, A,B). Returns float32 (H, W, 4), red, green, blue, alpha, the top "
        "row first. 8- and 16-bit files are decoded to scene-linear from the colour space they "
        "name (sRGB by default; `colorspace` overrides it, `raw` keeps code values). `camera` "
        "(\"normals\", \"normals01\" to encode them 0..1, or \"positions\") turns the pass into "
        "camera space through the file's "
        "worldToCamera matrix or `world_to_camera` (4x4, row vectors). Unreadable files raise "
        "OSError.");
  m.def("write", &Write, py::arg("path"), py::arg("image"), py::arg("type") = "float",
        py::arg("colorspace") = py::none(), py::arg("raw") = false,
        py::arg("compression") = py::none(),
        "Writes an image array ((H, W), (H, W, C) with C 1 to 4, the top row first) as `kestrin "
        "run` writes an output: through a temporary file renamed into place. `type` is the "
        "stored pixel type (float, half, uint8, uint16); where the format stores integers, "
        "colour is encoded to `colorspace` (sRGB by default) unless `raw`. `compression` names "
        "an EXR file's compression as `--compression` does (\"piz\", \"zip:6\", \"dwaa:45\"; "
        "ZIP by default).");
  m.def("run", &Run, py::arg("tool"), py::arg("inputs") = py::dict(),
        py::arg("threads") = py::none(), py::arg("strict") = false,
        "Runs one request of a tool. `tool` is the id name (\"Wireless\") or the registry id; "
        "`inputs` maps input ids, blanks included, to numbers, button texts or image arrays of "
        "shape (H, W), (H, W, 1), (H, W, 2), (H, W, 3) or (H, W, 4) (None disconnects an "
        "image). Inputs left out keep their defaults. `threads` limits the worker threads. Images "
        "the tool needs of one size (DisjointOver's two, SSAO's passes, ...) that differ give a "
        "kestrin.SizeWarning naming them; with `strict` the run is refused with ValueError "
        "instead.");
}
