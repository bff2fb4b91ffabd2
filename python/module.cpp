// kestrin: the Kestrin tools on numpy arrays.
//
//   kestrin.tools()                      the catalogue: registry id, name, category
//   kestrin.info(tool)                   a tool's inputs in declaration order
//   kestrin.run(tool, inputs, threads)   one request; a Result with .image and .values
//
// Tools are driven through the host's front API, as the command-line host drives them, so a
// run here and a `kestrin run` on the same pixels give the same bytes. Refusals of the front
// API (and of this module: arrays of the wrong shape, values of the wrong kind) raise
// ValueError with the input named. The GIL is released while pixels are copied and while the
// tool runs.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <tbb/task_arena.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "host/front.h"
#include "python/arrays.h"

namespace py = pybind11;

namespace kestrin::python {
namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The plug-in sits beside the host library this module is linked against.
std::string PluginPath() {
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void*>(&front::LoadPlugin), &where) || !where.dli_fname)
    throw std::runtime_error("cannot locate the Kestrin host library");
  return (std::filesystem::path(where.dli_fname).parent_path() / "KestrinTools.plugin").string();
}

const Registry& FindOrRefuse(const std::string& id) {
  if (const Registry* reg = front::FindTool(id)) return *reg;
  std::string known;
  for (const auto& e : front::Catalogue()) known += (known.empty() ? "" : ", ") + e.idName;
  throw front::Refused(Quoted(id) + ": no such tool (tools: " + known + ")");
}

py::object Optional(const std::optional<double>& v) {
  return v ? py::object(py::float_(*v)) : py::object(py::none());
}

py::dict Describe(const front::InputInfo& in) {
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
  return d;
}

// An image array waiting to be copied into its host image once the GIL is released.
struct PendingImage {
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

bool IsHalfArray(const py::handle& value) {
  if (!py::isinstance<py::array>(value)) return false;
  const py::dtype type = py::reinterpret_borrow<py::array>(value).dtype();
  return type.kind() == 'f' && type.itemsize() == 2;
}

PendingImage ImageFromArray(const std::string& id, const py::handle& value) {
  const bool half = IsHalfArray(value);
  FloatArray array = FloatArray::ensure(value);
  if (!array) {
    PyErr_Clear();
    throw front::Refused(Quoted(id) + ": takes an image array, not a " + TypeName(value));
  }
  const bool shaped =
      array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) >= 1 && array.shape(2) <= 4);
  if (!shaped)
    throw front::Refused(Quoted(id) +
                         ": an image array has shape (H, W) or (H, W, C) with C 1 to 4, not " +
                         ShapeText(array));
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
    throw front::Refused(Quoted(id) + ": an image of " + ShapeText(array) + " is too large");
  ImageStorage storage;
  storage.type = half ? PixelStorage::Half : PixelStorage::Float;
  const int channels = array.ndim() == 2 ? 1 : static_cast<int>(array.shape(2));
  front::ImageRef image =
      front::NewImage(static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)), storage);
  return PendingImage{std::move(array), std::move(image), channels};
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
    return tool.SetButton(id, value.cast<std::string>());
  }
  if (!in.IsNumber()) return tool.SetNumber(id, 0.0);  // refused with the input's kind named
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
      !PyNumber_Check(value.ptr()))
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

Result Run(const std::string& toolId, const py::dict& inputs, const py::object& threads) {
  int threadCount = 0;
  if (!threads.is_none()) {
    int overflow = 0;
    const long long n = py::isinstance<py::int_>(threads) && !py::isinstance<py::bool_>(threads)
                            ? PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow)
                            : 0;
    if (overflow || n < 1 || n > INT_MAX)
      throw front::Refused("\"threads\": takes None or a whole number of at least 1, not " +
                           std::string(py::repr(threads)));
    if (n > host::MaxThreads())
      throw front::Refused("\"threads\": at most " + std::to_string(host::MaxThreads()) +
                           " (four per core), not " + std::to_string(n));
    threadCount = static_cast<int>(n);
  }
  front::Tool tool(FindOrRefuse(toolId));
  std::vector<PendingImage> pending;
  for (const auto& [key, value] : inputs) {
    if (!py::isinstance<py::str>(key))
      throw front::Refused(std::string(py::repr(key)) + ": input ids are texts");
    SetValue(tool, key.cast<std::string>(), value, pending);
  }

  front::RunResult result;
  {
    py::gil_scoped_release unlocked;
    WithThreads(threadCount, [&] {
      for (PendingImage& p : pending) FillFromArray(*p.image, p.array.data(), p.channels);
    });
    result = tool.Run(threadCount);
  }

  py::object image = py::none();
  if (result.output) {
    const Image& out = *result.output;
    FloatArray array({static_cast<py::ssize_t>(out.Height()), static_cast<py::ssize_t>(out.Width()),
                      py::ssize_t{4}});
    float* rgba = array.mutable_data();
    {
      py::gil_scoped_release unlocked;
      WithThreads(threadCount, [&] { CopyToArray(out, rgba); });
      result.output = front::ImageRef();
    }
    image = std::move(array);
  }
  py::dict values;
  for (const auto& [id, value] : result.shown) values[py::str(id)] = value;
  return Result(std::move(image), std::move(values));
}

}  // namespace
}  // namespace kestrin::python

PYBIND11_MODULE(kestrin, m) {
  using namespace kestrin;
  using namespace kestrin::python;
  m.doc() = "The Kestrin tools on numpy arrays.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const front::Refused& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  front::LoadPlugin(PluginPath());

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
      [](const std::string& tool) {
        front::Tool t(FindOrRefuse(tool));
        py::list inputs;
        for (const front::InputInfo& in : t.Inputs()) inputs.append(Describe(in));
        return inputs;
      },
      py::arg("tool"),
      "A tool's inputs in declaration order: dicts of id, name (the display name), shape, "
      "default, min, max, max_scale, integer, required, main_link and buttons.");

  m.def("run", &Run, py::arg("tool"), py::arg("inputs") = py::dict(),
        py::arg("threads") = py::none(),
        "Runs one request of a tool. `tool` is the id name (\"Wireless\") or the registry id; "
        "`inputs` maps input ids, blanks included, to numbers, button texts or image arrays of "
        "shape (H, W), (H, W, 1), (H, W, 2), (H, W, 3) or (H, W, 4) (None disconnects an "
        "image). Inputs left out keep their defaults. `threads` limits the worker threads.");
}
