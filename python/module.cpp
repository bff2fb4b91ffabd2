// kestrin: the Kestrin tools on numpy arrays.
//
//   kestrin.tools()                      the catalogue: registry id, name, category
//   kestrin.info(tool)                   a tool's inputs in declaration order
//   kestrin.run(tool, inputs, threads, strict, window, metadata)
//                                        one request; a Result with .image and .values
//   kestrin.read(path, ..., header)      an array, or with `header` a kestrin.Image
//   kestrin.write(path, image, ...)      an array, or a kestrin.Image with its header
//   kestrin.Image(pixels, data_window, display_window, pixel_aspect, attributes)
//                                        pixels with their windows and header attributes
//
// Tools are driven through the host's front API, as the command-line host drives them, so a
// run here and a `kestrin run` on the same pixels give the same bytes. Refusals of the front
// API (and of this module: arrays of the wrong shape, values of the wrong kind) raise
// ValueError with the input named. Images a tool needs of one size that differ give a
// kestrin.SizeWarning (strict=True refuses the run instead). Given as kestrin.Image, inputs
// are placed by their data windows as the command places files, and the warning speaks of
// what placement cannot mend: frames (display windows) or pixel aspects that differ. The GIL is
// released while pixels are copied and while the tool runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <tbb/task_arena.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/channels.h"
#include "files/header.h"
#include "files/image_file.h"
#include "files/init.h"
#include "files/memory.h"
#include "files/passes.h"
#include "front/tool_notes.h"
#include "front/windows.h"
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
  // The windows, pixel aspect and attributes of an input given as a kestrin.Image.
  std::optional<files::FileRecord> record;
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
  return PendingImage{id, std::move(array), std::move(image), channels, std::nullopt};
}

// Copies an array's pixels into its host image: rows flipped (an array holds its top row
// first, a host image its bottom row), channels mapped by count as the command maps a file's.
void Fill(PendingImage& p) {
  std::vector<int> identity(static_cast<size_t>(p.channels));
  for (int c = 0; c < p.channels; ++c) identity[static_cast<size_t>(c)] = c;
  files::FillFromInterleaved(*p.image, files::MapByCount(p.channels), p.array.data(),
                             static_cast<size_t>(p.channels), identity);
}

// Pixels with their windows and header attributes, as a file holds them (kestrin.Image).
// Windows are as OpenEXR keeps them, (xmin, ymin, xmax, ymax), inclusive, y down, so that
// the array's row r is the data window's row ymin + r; attributes map a name to a pair
// (type, value) by OpenEXR's type names.
struct PyImage {
  py::object pixels;
  py::object dataWindow, displayWindow;
  double pixelAspect = 1.0;
  py::dict attributes;
};

py::tuple WindowTuple(const files::FileWindow& w) {
  return py::make_tuple(w.minX, w.minY, w.maxX, w.maxY);
}

files::FileWindow WindowOf(const py::handle& value, const char* what) {
  const std::string bad = std::string("\"") + what +
                          "\": takes (xmin, ymin, xmax, ymax), whole numbers, xmax >= xmin - 1 "
                          "and ymax >= ymin - 1";
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::len(value) != 4)
    throw front::Refused(bad + ", not " + std::string(py::repr(value)));
  long long v[4];
  for (size_t i = 0; i < 4; ++i) {
    const py::object item = py::reinterpret_borrow<py::sequence>(value)[i];
    if (IsBool(item) || !PyIndex_Check(item.ptr())) throw front::Refused(bad);
    int overflow = 0;
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!index) throw py::error_already_set();
    v[i] = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow || v[i] < INT_MIN || v[i] > INT_MAX) throw front::Refused(bad);
  }
  if (v[2] < v[0] - 1 || v[3] < v[1] - 1) throw front::Refused(bad);
  return {v[0], v[1], v[2], v[3]};
}

// An attribute's value for Python: numbers (a matrix as a tuple of rows, a vector as a tuple),
// texts, or the value's bytes in OpenEXR's encoding for types of neither.
py::object AttributeValue(const files::HeaderAttribute& a) {
  if (const auto numbers = files::AttributeNumbers(a)) {
    const bool whole = a.type == "int" || a.type == "v2i" || a.type == "v3i" || a.type == "box2i";
    auto number = [&](double v) -> py::object {
      return whole ? py::object(py::int_(static_cast<long long>(v))) : py::object(py::float_(v));
    };
    if (a.type == "int" || a.type == "float" || a.type == "double") return number((*numbers)[0]);
    const size_t rows = a.type.rfind("m33", 0) == 0 ? 3 : a.type.rfind("m44", 0) == 0 ? 4 : 0;
    if (rows) {
      py::list matrix;
      for (size_t r = 0; r < rows; ++r) {
        py::list row;
        for (size_t c = 0; c < rows; ++c) row.append(number((*numbers)[r * rows + c]));
        matrix.append(py::tuple(row));
      }
      return py::tuple(matrix);
    }
    py::list values;
    for (double v : *numbers) values.append(number(v));
    return py::tuple(values);
  }
  if (const auto texts = files::AttributeTexts(a)) {
    auto text = [](const std::string& t) -> py::object {
      PyObject* u = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), nullptr);
      if (u) return py::reinterpret_steal<py::object>(u);
      PyErr_Clear();
      return py::bytes(t);  // a text that is not UTF-8 stays bytes
    };
    if (a.type == "string") return text(a.value);
    py::list list;
    for (const std::string& t : *texts) list.append(text(t));
    return list;
  }
  return py::bytes(a.value);
}

files::HeaderAttribute AttributeFrom(const py::handle& key, const py::handle& entry) {
  if (!py::isinstance<py::str>(key))
    throw front::Refused(std::string(py::repr(key)) + ": attribute names are texts");
  const std::string name = Text(key, "an attribute name");
  const std::string what = "attribute " + Quoted(name);
  if (name.empty()) throw front::Refused("an attribute name is not empty");
  if (!py::isinstance<py::tuple>(entry) || py::len(entry) != 2 ||
      !py::isinstance<py::str>(py::reinterpret_borrow<py::tuple>(entry)[0]))
    throw front::Refused(what +
                         ": takes a pair (type, value), as (\"string\", \"text\") or "
                         "(\"m44f\", matrix), not " +
                         std::string(py::repr(entry)));
  const py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
  const std::string type = Text(pair[0], what + "'s type");
  const py::object value = pair[1];
  if (py::isinstance<py::bytes>(value))
    return {name, type, std::string(py::reinterpret_borrow<py::bytes>(value))};
  if (type == "string" || type == "stringvector") {
    std::vector<std::string> texts;
    if (type == "string") {
      texts.push_back(Text(value, what));
    } else {
      if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value))
        throw front::Refused(what + ": a stringvector takes a list of texts");
      for (const py::handle t : value) texts.push_back(Text(t, what));
    }
    return files::TextAttribute(name, type, texts);
  }
  std::vector<double> numbers;
  try {
    const py::array_t<double, py::array::c_style | py::array::forcecast> a =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!a || IsBool(value)) throw front::Refused("");
    numbers.assign(a.data(), a.data() + a.size());
  } catch (const std::exception&) {
    PyErr_Clear();
    throw front::Refused(what + ": the value of a " + Quoted(type) +
                         " is numbers, a text, or its bytes in OpenEXR's encoding");
  }
  const auto made = files::NumberAttribute(name, type, numbers);
  if (!made)
    throw front::Refused(what + ": " + std::to_string(numbers.size()) +
                         " numbers are not a value of type " + Quoted(type));
  return *made;
}

PyImage ImageOfRecord(py::object pixels, const files::FileRecord& r) {
  PyImage image;
  image.pixels = std::move(pixels);
  const files::FileWindow display = files::FileWindowOf(r.displayWindow, r.displayWindow);
  image.dataWindow = WindowTuple(files::FileWindowOf(r.dataWindow, r.displayWindow));
  image.displayWindow = WindowTuple(display);
  image.pixelAspect = r.pixelAspect;
  for (const files::HeaderAttribute& a : r.attributes)
    image.attributes[py::str(a.name)] = py::make_tuple(a.type, AttributeValue(a));
  return image;
}

// The record of a kestrin.Image whose pixels are `width` x `height`; refused when its data
// window is not of that size.
files::FileRecord RecordOf(const PyImage& image, int width, int height, const std::string& id) {
  files::FileRecord r;
  const files::FileWindow data = WindowOf(image.dataWindow, "data_window");
  const files::FileWindow display = WindowOf(image.displayWindow, "display_window");
  if (data.maxX - data.minX + 1 != width || data.maxY - data.minY + 1 != height)
    throw front::Refused(Quoted(id) + ": a data window of " +
                         std::to_string(data.maxX - data.minX + 1) + "x" +
                         std::to_string(data.maxY - data.minY + 1) + " holds no image of " +
                         std::to_string(width) + "x" + std::to_string(height) + " pixels");
  const auto frame = files::FrameDisplay(display);
  const auto box = files::FrameWindow(data, display);
  if (!frame || !box)
    throw front::Refused(Quoted(id) +
                         ": its windows lie outside the coordinates an image can have");
  r.dataWindow = *box;
  r.displayWindow = *frame;
  if (!(image.pixelAspect > 0) || !std::isfinite(image.pixelAspect))
    throw front::Refused(Quoted(id) + ": the pixel aspect is a positive number");
  r.pixelAspect = static_cast<float>(image.pixelAspect);
  for (const auto& [key, entry] : image.attributes)
    r.attributes.push_back(AttributeFrom(key, entry));
  return r;
}

void SetValue(front::Tool& tool, const std::string& id, const py::handle& value,
              std::vector<PendingImage>& pending) {
  const front::InputInfo& in = tool.Find(id);
  if (in.IsImage()) {
    if (value.is_none()) return tool.SetImage(id, front::ImageRef());
    if (py::isinstance<PyImage>(value)) {
      const PyImage& given = value.cast<const PyImage&>();
      PendingImage p = ImageFromArray(id, given.pixels);
      p.record = RecordOf(given, p.image->Width(), p.image->Height(), id);
      tool.SetImage(id, p.image);
      pending.push_back(std::move(p));
      return;
    }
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

std::string OptionalText(const py::object& value, const char* name) {
  if (value.is_none()) return "";
  if (!py::isinstance<py::str>(value))
    throw front::Refused(std::string("\"") + name + "\": takes a text or None, not a " +
                         TypeName(value));
  return Text(value, Quoted(name));
}

// Inputs given in different frames or pixel aspects: a SizeWarning each, or refused when
// `strict`.
void CheckFrames(const Registry& reg, const std::string& model,
                 const std::vector<PendingImage>& pending, bool strict) {
  std::map<std::string, front::GivenFrame> frames;
  for (const PendingImage& p : pending)
    frames[p.id] = {p.record->dataWindow, p.record->displayWindow, p.record->pixelAspect, ""};
  for (const std::string& m : front::FrameMismatches(reg.ID().str(), model, frames)) {
    if (strict) throw front::Refused(m + " (strict=True)");
    const std::string text = m + " (strict=True refuses the run)";
    if (PyErr_WarnEx(sizeWarning, text.c_str(), 1) < 0) throw py::error_already_set();
  }
}

// The input the output is made like (front/tool_notes.h), by the button the inputs give a
// selector.
std::string ModelInput(const Registry& reg, const front::Tool& tool, const py::dict& inputs) {
  const std::string registryId = reg.ID().str();
  const std::string_view selector = front::NotesOf(registryId).passThrough.selector;
  std::string button;
  if (!selector.empty()) {
    button = tool.Find(selector).defaultButton;
    const py::str key = py::str(std::string(selector));
    if (inputs.contains(key) && py::isinstance<py::str>(inputs[key]))
      button = Text(inputs[key], Quoted(std::string(selector)));
  }
  return front::OutputModel(registryId, tool.Inputs(), button);
}

Result Run(const py::str& toolText, const py::dict& inputs, const py::object& threads, bool strict,
           const py::object& windowText, bool metadata) {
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
  // Inputs given with their windows (or a window asked for) are placed by them, as the command
  // places files; plain arrays then lie at the origin of a frame of their own size.
  std::optional<front::WindowRule> chosen;
  if (const std::string w = OptionalText(windowText, "window"); !w.empty()) {
    chosen = front::WindowRuleNamed(w);
    if (!chosen)
      throw front::Refused("\"window\": takes \"main\", \"union\", \"display\" or None, not " +
                           Quoted(w));
  }
  bool placing = chosen.has_value();
  for (PendingImage& p : pending) placing = placing || p.record.has_value();
  const std::string registryId = reg.ID().str();
  const std::string model = ModelInput(reg, tool, inputs);
  const PendingImage* modelImage = nullptr;
  std::optional<front::Box> work;
  if (placing) {
    for (PendingImage& p : pending) {
      if (!p.record) {
        p.record.emplace();
        p.record->dataWindow = p.record->displayWindow =
            front::Box::Sized(p.image->Width(), p.image->Height());
      }
      if (p.id == model) modelImage = &p;
    }
    CheckFrames(reg, model, pending, strict);
    if (modelImage) {
      std::vector<front::Box> others;
      for (const PendingImage& p : pending)
        if (&p != modelImage && front::IsPlaced(registryId, p.id))
          others.push_back(p.record->dataWindow);
      const files::FileRecord& r = *modelImage->record;
      work = front::WorkWindow(front::WindowRuleOf(registryId, chosen), r.dataWindow, others,
                               r.displayWindow);
      if (work->Width() > 0 && work->Height() > files::ReadLimits{}.maxPixels / work->Width())
        throw front::Refused(reg.ID().str() + ": the window " + front::Describe(*work) +
                             " holds more pixels than an image read may");
    }
  } else {
    CheckSizes(reg, pending, strict);
  }

  front::RunResult result;
  SignalCheck signals;
  try {
    py::gil_scoped_release unlocked;
    WithThreads(threadCount, [&] {
      for (PendingImage& p : pending) Fill(p);
      if (work)
        for (PendingImage& p : pending)
          if (front::IsPlaced(registryId, p.id))
            tool.SetImage(p.id, front::Placed(p.image, p.record->dataWindow, *work));
    });
    for (PendingImage& p : pending) p.image = front::ImageRef();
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
    // With windows in, windows out: the model's, its data window the one the tool worked in.
    if (modelImage) {
      files::FileRecord r = *modelImage->record;
      if (work) r.dataWindow = *work;
      if (!metadata) r.attributes.clear();
      image = py::cast(ImageOfRecord(std::move(image), r));
    }
  }
  py::dict values;
  for (const auto& [id, value] : result.shown) values[py::str(id)] = value;
  return Result(std::move(image), std::move(values));
}

// Reads an image file as the command reads an input: PATH or PATH:WHAT (a layer, pass, view or
// channel list), channels mapped to red, green, blue and alpha, integer-coded files decoded to
// scene-linear. Returns float32 (H, W, 4), the top row first.
py::object Read(const py::str& path, bool raw, const py::object& colorspace,
                const py::object& camera, const py::object& worldToCamera, bool header) {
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
  files::FileRecord record;
  {
    py::gil_scoped_release unlocked;
    files::FileImage read = files::ReadImage(spec, options);
    image = std::move(read.image);
    record = std::move(read.record);
  }
  FloatArray array({static_cast<py::ssize_t>(image->Height()),
                    static_cast<py::ssize_t>(image->Width()), py::ssize_t{4}});
  float* rgba = array.mutable_data();
  {
    py::gil_scoped_release unlocked;
    files::CopyToInterleaved(*image, rgba);
    image = front::ImageRef();
  }
  if (header) return py::cast(ImageOfRecord(array, record));
  return array;
}

// Writes an image array as the command writes an output: EXR through OpenEXR, other formats
// through OpenImageIO with colour encoded where they store integers.
void Write(const py::str& pathText, const py::handle& value, const py::str& typeText,
           const py::object& colorspace, bool raw, const py::object& compression) {
  const std::string path = Text(pathText, "\"path\""), type = Text(typeText, "\"type\"");
  const bool withHeader = py::isinstance<PyImage>(value);
  PendingImage p =
      ImageFromArray("image", withHeader ? value.cast<const PyImage&>().pixels : value);
  files::FileRecord like;
  if (withHeader)
    like = RecordOf(value.cast<const PyImage&>(), p.image->Width(), p.image->Height(), "image");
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

  py::class_<PyImage>(
      m, "Image",
      "Pixels with their windows and header attributes, as a file holds them. `pixels` is a "
      "float32 array (H, W, 4), the top row first; `data_window` and `display_window` are "
      "(xmin, ymin, xmax, ymax) as OpenEXR keeps them (inclusive, y down), the array's row r "
      "being the data window's row ymin + r; `pixel_aspect` is the pixels' width over their "
      "height; `attributes` maps a header attribute's name to a pair (type, value) by "
      "OpenEXR's type names: (\"string\", text), (\"int\", 3), (\"m44f\", four rows of four), "
      "(\"stringvector\", [texts]); a type neither numbers nor texts holds its value as bytes "
      "in OpenEXR's encoding. It behaves as its pixels where numpy takes an array.")
      .def(py::init([](py::object pixels, const py::object& data, const py::object& display,
                       double aspect, const py::object& attributes) {
             PyImage image;
             const py::array a = py::array::ensure(pixels);
             if (!a) throw front::Refused("\"pixels\": takes an image array");
             CheckShape("pixels", a);
             image.pixels = std::move(pixels);
             const files::FileWindow sized{0, 0, a.shape(1) - 1, a.shape(0) - 1};
             image.dataWindow = data.is_none() ? py::object(WindowTuple(sized)) : data;
             image.displayWindow = display.is_none() ? image.dataWindow : display;
             image.pixelAspect = aspect;
             if (!attributes.is_none()) image.attributes = py::dict(attributes);
             return image;
           }),
           py::arg("pixels"), py::arg("data_window") = py::none(),
           py::arg("display_window") = py::none(), py::arg("pixel_aspect") = 1.0,
           py::arg("attributes") = py::none(),
           "Windows left out: the array's size at the origin; the display window, the data "
           "window.")
      .def_readwrite("pixels", &PyImage::pixels)
      .def_readwrite("data_window", &PyImage::dataWindow)
      .def_readwrite("display_window", &PyImage::displayWindow)
      .def_readwrite("pixel_aspect", &PyImage::pixelAspect)
      .def_readwrite("attributes", &PyImage::attributes)
      .def_property_readonly("shape", [](const PyImage& i) { return i.pixels.attr("shape"); })
      .def(
          "__array__",
          [](const PyImage& i, const py::object& dtype, const py::object&) {
            return py::module_::import("numpy").attr("asarray")(i.pixels, dtype);
          },
          py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def("__getitem__", [](const PyImage& i, const py::object& k) { return i.pixels[k]; })
      .def("__len__", [](const PyImage& i) { return py::len(i.pixels); })
      .def("__repr__", [](const PyImage& i) {
        return "<kestrin.Image " + std::string(py::str(i.pixels.attr("shape"))) +
               " data_window=" + std::string(py::repr(i.dataWindow)) +
               " display_window=" + std::string(py::repr(i.displayWindow)) + ">";
      });

  m.def("read", &Read, py::arg("path"), py::arg("raw") = false, py::arg("colorspace") = py::none(),
        py::arg("camera") = py::none(), py::arg("world_to_camera") = py::none(),
        py::arg("header") = false,
        "Reads an image file as `kestrin run` reads an input: \"PATH\" or \"PATH:WHAT\" (a "
        "layer, a pass name such as depth, N, P, uv, motion or rgba, a view such as left.depth, "
        "or channels by name, A,B). Returns float32 (H, W, 4), red, green, blue, alpha, the top "
        "row first. 8- and 16-bit files are decoded to scene-linear from the colour space they "
        "name (sRGB by default; `colorspace` overrides it, `raw` keeps code values). `camera` "
        "(\"normals\", \"normals01\" to encode them 0..1, or \"positions\") turns the pass into "
        "camera space through the file's "
        "worldToCamera matrix or `world_to_camera` (4x4, row vectors). With `header`, a "
        "kestrin.Image: the pixels with the file's windows, pixel aspect and header attributes. "
        "Unreadable files raise OSError.");
  m.def("write", &Write, py::arg("path"), py::arg("image"), py::arg("type") = "float",
        py::arg("colorspace") = py::none(), py::arg("raw") = false,
        py::arg("compression") = py::none(),
        "Writes an image array ((H, W), (H, W, C) with C 1 to 4, the top row first) as `kestrin "
        "run` writes an output: through a temporary file renamed into place. `type` is the "
        "stored pixel type (float, half, uint8, uint16); where the format stores integers, "
        "colour is encoded to `colorspace` (sRGB by default) unless `raw`. `compression` names "
        "an EXR file's compression as `--compression` does (\"piz\", \"zip:6\", \"dwaa:45\"; "
        "ZIP by default). A kestrin.Image is written with its windows, pixel aspect and "
        "attributes.");
  m.def("run", &Run, py::arg("tool"), py::arg("inputs") = py::dict(),
        py::arg("threads") = py::none(), py::arg("strict") = false, py::arg("window") = py::none(),
        py::arg("metadata") = true,
        "Runs one request of a tool. `tool` is the id name (\"Wireless\") or the registry id; "
        "`inputs` maps input ids, blanks included, to numbers, button texts or image arrays of "
        "shape (H, W), (H, W, 1), (H, W, 2), (H, W, 3) or (H, W, 4) (None disconnects an "
        "image). Inputs left out keep their defaults. `threads` limits the worker threads. Images "
        "the tool needs of one size (DisjointOver's two, SSAO's passes, ...) that differ give a "
        "kestrin.SizeWarning naming them; with `strict` the run is refused with ValueError "
        "instead. Images given as kestrin.Image are placed by their data windows as `kestrin "
        "run` places files: the tool works in its main input's data window (the union for "
        "DisjointOver; `window` \"main\", \"union\" or \"display\" chooses), the others padded "
        "with zero or cropped, plain arrays lying at the origin of a frame of their size; the "
        "warning then names inputs in different frames or of different pixel aspects, and the "
        "result's image is a kestrin.Image with the main input's display window and "
        "attributes (none with `metadata=False`).");
}
