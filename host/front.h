// The front API: how a front end (the command-line host, the tests, bindings) drives tools.
//
// Find a registered tool by id, create it, list its declared inputs, give inputs their values
// for the next request (defaults for the rest), run one request, take the output image or
// learn that none was set, and read the display-only values. Values a real host would never
// hand a tool are refused here with a Refused error naming the input: numbers outside
// MinAllowed/MaxAllowed, fractions on Integer inputs, checkbox values other than 0 and 1,
// unknown button texts, and a missing Required image.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export.h"
#include "image.h"
#include "operator.h"
#include "registry.h"

namespace kestrin::front {

// An id, file or text as messages name it: in double quotes.
inline std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// A value or request refused before the tool runs; the message names the input.
class KESTRIN_HOST_API Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Shape {
  Label,
  Slider,
  Checkbox,
  ColourChannel,
  MultiButton,
  DisplayOnly,
  ImageInput,
  ImageControl
};
KESTRIN_HOST_API const char* ShapeName(Shape shape);

struct InputInfo {
  std::string id;
  std::string name;
  Shape shape;
  double defaultValue = 0.0;
  std::string defaultButton;
  std::optional<double> min, max, maxScale;
  bool integer = false;
  bool required = false;
  int mainLink = 0;
  std::vector<std::string> buttons;
  const host::Input* input = nullptr;

  bool IsNumber() const {
    return shape == Shape::Slider || shape == Shape::Checkbox || shape == Shape::ColourChannel;
  }
  bool IsImage() const { return shape == Shape::ImageInput || shape == Shape::ImageControl; }
};

// The name part of a registry id: "Tarnvell.ZRemapper" -> "ZRemapper"; an id without a dot
// is its own name.
inline std::string IdName(std::string_view registryId) {
  const size_t dot = registryId.find('.');
  return std::string(dot == std::string_view::npos ? registryId : registryId.substr(dot + 1));
}

struct ToolEntry {
  const host::Registry* reg;
  std::string registryId;  // "Tarnvell.ZRemapper"
  std::string idName;      // "ZRemapper"
  std::string name;        // RegName
  std::string category;
};

// Loads a plug-in library; its static initialisation registers its tools. Throws
// std::runtime_error naming the file when it cannot be loaded.
KESTRIN_HOST_API void LoadPlugin(const std::string& path);
// Registered tools, in registration order.
KESTRIN_HOST_API std::vector<ToolEntry> Catalogue();
// A tool by its id name ("ZRemapper") or full registry id ("Tarnvell.ZRemapper"), exactly or
// else in any case where only one tool answers; null if none.
KESTRIN_HOST_API const host::Registry* FindTool(std::string_view id);
// The same; Refused, naming the id and listing the tools, when none answers.
KESTRIN_HOST_API const host::Registry& FindToolOrRefuse(std::string_view id);

// One use of an image, given back when the reference goes.
class ImageRef {
 public:
  ImageRef() = default;
  // Takes over one use the caller holds.
  static ImageRef Adopt(host::Image* image) { return ImageRef(image); }
  // Takes one more use.
  static ImageRef Share(host::Image* image) {
    if (image) image->Use();
    return ImageRef(image);
  }
  ImageRef(const ImageRef& other) : image_(other.image_) {
    if (image_) image_->Use();
  }
  ImageRef(ImageRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  ImageRef& operator=(ImageRef other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~ImageRef() {
    if (image_) image_->Recycle();
  }

  host::Image* get() const { return image_; }
  host::Image* operator->() const { return image_; }
  host::Image& operator*() const { return *image_; }
  explicit operator bool() const { return image_ != nullptr; }

 private:
  explicit ImageRef(host::Image* image) : image_(image) {}
  host::Image* image_ = nullptr;
};

KESTRIN_HOST_API ImageRef NewImage(int width, int height);

struct RunResult {
  ImageRef output;  // empty when the tool set no output
  // Display-only inputs and the values the tool showed, in declaration order.
  std::vector<std::pair<std::string, double>> shown;
};

class KESTRIN_HOST_API Tool {
 public:
  // Throws std::runtime_error when the tool cannot be created.
  explicit Tool(const host::Registry& reg);
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  ~Tool();

  const std::vector<InputInfo>& Inputs() const { return inputs_; }
  // The declared input of that id; Refused when there is none.
  const InputInfo& Find(std::string_view id) const;

  // Refused outside the input's limits; NaN is refused on inputs with limits only, so that code
  // driving a tool may hand it NaN where it takes any number (front ends refuse it: SetText).
  void SetNumber(std::string_view id, double value);
  void SetButton(std::string_view id, std::string_view text);
  void SetImage(std::string_view id, ImageRef image);
  // A value as text: a decimal number for number inputs (nan refused), a button text for
  // multi-buttons.
  void SetText(std::string_view id, std::string_view text);
  // Every input back to its default, every image disconnected.
  void Reset();

  // One request. threads > 0 limits the worker threads of this run; 0 uses all cores.
  RunResult Run(int threads = 0);

  host::Operator& Op() const { return *op_; }

 private:
  struct Value {
    double number = 0.0;
    std::string button;
    ImageRef image;
  };

  host::Operator* op_;
  std::vector<InputInfo> inputs_;
  std::vector<Value> values_;
};

// Parses a decimal number, the whole text; nullopt if it is not one.
KESTRIN_HOST_API std::optional<double> ParseNumber(std::string_view text);
// Formats a double so that it reads back to the same value.
KESTRIN_HOST_API std::string FormatNumber(double value);

}  // namespace kestrin::front
