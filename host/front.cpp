/*
 * Finds the tools that plug-ins register and runs them for a front end. LoadPlugin maps a library
 * into the process, and Catalogue and FindTool read ClassRegistry afresh on each call, so they see
 * what is registered by then. A Tool owns one operator, a description of its inputs in inputs_ and
 * their current settings in values_. The setters check a value against the description before
 * storing it, and Run copies the settings into a new request, so a Tool can be run again with some
 * of them changed.
 */
#include "front.h"

#include <dlfcn.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tags.h"

namespace kestrin::front {

using host::ClassRegistry;
using host::CLSID_DataType_FuID;
using host::CLSID_DataType_Image;
using host::CLSID_InputControl_Checkbox;
using host::CLSID_InputControl_Color;
using host::CLSID_InputControl_Image;
using host::FuID;
using host::FuIDParam;
using host::Image;
using host::INP_Default;
using host::INP_Integer;
using host::INP_MaxAllowed;
using host::INP_MaxScale;
using host::INP_MinAllowed;
using host::INP_ReadOnly;
using host::INP_Required;
using host::INPID_DefaultID;
using host::INPID_InputControl;
using host::Input;
using host::LINK_Main;
using host::LINKID_DataType;
using host::MBTNC_AddButton;
using host::Number;
using host::Parameter;
using host::RegCategory;
using host::Registry;
using host::RegName;
using host::Request;
using host::ScriptVal;
using host::TagList;

namespace {

// Turns an input's tags into the form the setters and Run work from. The order of the tests
// decides the shape: the data type comes first, and read-only is tested before the control, so a
// read-only checkbox becomes DisplayOnly.
InputInfo Describe(const Input& input) {
  const TagList& a = input.Attrs();
  InputInfo info;
  info.id = input.ID().str();
  info.name = input.Name().str();
  // Points into the operator, so the description is usable only while the operator lives.
  info.input = &input;
  const std::string type = a.GetText(LINKID_DataType);
  const std::string control = a.GetText(INPID_InputControl);
  if (type.empty()) {
    info.shape = Shape::Label;
  } else if (type == CLSID_DataType_Image.str()) {
    info.shape =
        control == CLSID_InputControl_Image.str() ? Shape::ImageControl : Shape::ImageInput;
  } else if (type == CLSID_DataType_FuID.str()) {
    info.shape = Shape::MultiButton;
  } else if (a.GetLong(INP_ReadOnly) != 0) {
    info.shape = Shape::DisplayOnly;
  } else if (control == CLSID_InputControl_Checkbox.str()) {
    info.shape = Shape::Checkbox;
  } else if (control == CLSID_InputControl_Color.str()) {
    info.shape = Shape::ColourChannel;
  } else {
    info.shape = Shape::Slider;
  }
  info.defaultValue = a.GetDouble(INP_Default);
  // A limit is filled in only where its tag exists, so that a limit of 0 differs from no limit at
  // all.
  if (a.Has(INP_MinAllowed)) info.min = a.GetDouble(INP_MinAllowed);
  if (a.Has(INP_MaxAllowed)) info.max = a.GetDouble(INP_MaxAllowed);
  if (a.Has(INP_MaxScale)) info.maxScale = a.GetDouble(INP_MaxScale);
  info.integer = a.GetLong(INP_Integer) != 0;
  info.required = a.GetLong(INP_Required) != 0;
  info.mainLink = static_cast<int>(a.GetLong(LINK_Main));
  info.buttons = a.GetAllText(MBTNC_AddButton);
  info.defaultButton = a.GetText(INPID_DefaultID);
  return info;
}

// A number given to an input that takes none, with what it does take.
Refused NotANumber(const InputInfo& info) {
  const char* takes = info.shape == Shape::MultiButton ? "a button text"
                      : info.IsImage()                 ? "an image"
                                                       : "no value";
  return Refused(Quoted(info.id) + ": takes " + takes + ", not a number");
}

}  // namespace

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::Label:
      return "label";
    case Shape::Slider:
      return "slider";
    case Shape::Checkbox:
      return "checkbox";
    case Shape::ColourChannel:
      return "colour";
    case Shape::MultiButton:
      return "buttons";
    case Shape::DisplayOnly:
      return "display";
    case Shape::ImageInput:
      return "image";
    // Both image shapes share one name, so a name cannot be turned back into a single Shape.
    case Shape::ImageControl:
      return "image";
  }
  return "?";
}

void LoadPlugin(const std::string& path) {
  // RTLD_NOW makes a missing symbol fail here rather than in the middle of a run, and RTLD_LOCAL
  // keeps the plug-in's symbols from resolving those of libraries loaded later. The handle is not
  // kept, so the library stays mapped and its code remains callable.
  if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // dlerror clears its message when read, so it is called once and the result kept. It may be
    // null, which must not reach a std::string.
    const char* why = dlerror();
    throw std::runtime_error("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
}

std::vector<ToolEntry> Catalogue() {
  std::vector<ToolEntry> tools;
  for (const Registry* r = ClassRegistry.First(); r; r = r->Next()) {
    tools.push_back({r, r->ID().str(), IdName(r->ID().str()), r->Tags().GetText(RegName),
                     r->Tags().GetText(RegCategory)});
  }
  return tools;
}

const Registry* FindTool(std::string_view id) {
  const std::vector<ToolEntry> catalogue = Catalogue();
  // Exact spelling goes first, so two tools whose names differ only in case can each still be
  // reached.
  for (const ToolEntry& e : catalogue)
    if (e.registryId == id || e.idName == id) return e.reg;
  // Then in any case ("DirtyDOF", "ssao"), where one tool answers.
  auto lower = [](std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: tolower is undefined for a negative char other than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const Registry* found = nullptr;
  for (const ToolEntry& e : catalogue)
    if (lower(e.registryId) == lower(id) || lower(e.idName) == lower(id)) {
      // Two different tools match, so neither is picked. With "Blur" and "BLUR" registered, "blur"
      // gives null, just as an unknown name does.
      if (found && found != e.reg) return nullptr;
      found = e.reg;
    }
  return found;
}

const Registry& FindToolOrRefuse(std::string_view id) {
  if (const Registry* reg = FindTool(id)) return *reg;
  std::string known;
  for (const ToolEntry& e : Catalogue()) known += (known.empty() ? "" : ", ") + e.idName;
  throw Refused(Quoted(id) + ": no such tool (tools: " + known + ")");
}

ImageRef NewImage(int width, int height) {
  return ImageRef::Adopt(new Image(width, height));
}

std::optional<double> ParseNumber(std::string_view text) {
  // Decimals and exponents, inf and nan, as the command line and saved values write them; no
  // hexadecimal, and no value beyond what a double holds (1e400, 1e-400): those are refused
  // rather than taken as infinity or zero.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes no plus sign, so one is dropped above: "+2.5" reads as 2.5, while "++2.5" is
  // refused here.
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: "1.5x" stops at the x and is refused, as is a value out of
  // range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string FormatNumber(double value) {
  char buf[64];
  // Writes the shortest text that reads back as the same double, 0.1 as "0.1"; 64 characters are
  // enough for the longest.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

Tool::Tool(const Registry& reg) : op_(reg.Create(ScriptVal{}, TagList{})) {
  if (!op_) throw std::runtime_error("cannot create tool " + reg.ID().str());
  for (const auto& input : op_->Inputs()) inputs_.push_back(Describe(*input));
  // values_ runs parallel to inputs_ and must have its size before Reset writes to it. The setters
  // index it by Input::Index() while Reset and Run go by position, so the two must agree.
  values_.resize(inputs_.size());
  Reset();
}

Tool::~Tool() {
  // Lets go of the images held for the inputs while the operator still exists.
  values_.clear();
  delete op_;
}

const InputInfo& Tool::Find(std::string_view id) const {
  for (const InputInfo& info : inputs_)
    if (info.id == id) return info;
  std::string known;
  // Labels take no value, so the list of suggestions leaves them out, though looking one up by its
  // id succeeds.
  for (const InputInfo& info : inputs_)
    if (info.shape != Shape::Label) known += (known.empty() ? "" : ", ") + info.id;
  throw Refused(Quoted(id) + ": no such input of " + op_->Reg()->ID().str() + " (inputs: " + known +
                ")");
}

void Tool::SetNumber(std::string_view id, double value) {
  const InputInfo& info = Find(id);
  if (!info.IsNumber()) throw NotANumber(info);
  const std::string shown = FormatNumber(value);
  // NaN compares false with every limit: said as what it is.
  if (std::isnan(value) && (info.min || info.max))
    throw Refused(Quoted(id) + ": nan is not a number");
  if (info.min && !(value >= *info.min))
    throw Refused(Quoted(id) + ": " + shown + " is below the lowest allowed value " +
                  FormatNumber(*info.min));
  if (info.max && !(value <= *info.max))
    throw Refused(Quoted(id) + ": " + shown + " is above the highest allowed value " +
                  FormatNumber(*info.max));
  // Infinity equals its own trunc and passes when there is no limit to stop it. NaN equals
  // nothing, so a whole-number input without limits refuses it here.
  if (info.integer && value != std::trunc(value))
    throw Refused(Quoted(id) + ": takes a whole number, not " + shown);
  if (info.shape == Shape::Checkbox && value != 0.0 && value != 1.0)
    throw Refused(Quoted(id) + ": a checkbox takes 0 or 1, not " + shown);
  // Reached only when every check has passed, so a refused call leaves the earlier value in place.
  values_[info.input->Index()].number = value;
}

void Tool::SetButton(std::string_view id, std::string_view text) {
  const InputInfo& info = Find(id);
  if (info.shape != Shape::MultiButton) throw Refused(Quoted(id) + ": has no buttons");
  for (const std::string& b : info.buttons) {
    if (b == text) {
      values_[info.input->Index()].button = b;
      return;
    }
  }
  std::string known;
  for (const std::string& b : info.buttons) known += (known.empty() ? "" : ", ") + Quoted(b);
  throw Refused(Quoted(id) + ": no button " + Quoted(text) + " (buttons: " + known + ")");
}

void Tool::SetImage(std::string_view id, ImageRef image) {
  const InputInfo& info = Find(id);
  if (!info.IsImage()) throw Refused(Quoted(id) + ": is not an image input");
  // An empty ImageRef is accepted and clears the input, which Run then treats as not given.
  values_[info.input->Index()].image = std::move(image);
}

void Tool::SetText(std::string_view id, std::string_view text) {
  const InputInfo& info = Find(id);
  // Buttons come before any parsing, so a button labelled "1" is chosen by its text and not read
  // as a number.
  if (info.shape == Shape::MultiButton) return SetButton(id, text);
  if (!info.IsNumber()) throw NotANumber(info);
  const auto value = ParseNumber(text);
  if (!value) throw Refused(Quoted(id) + ": \"" + std::string(text) + "\" is not a number");
  // A value written as nan is a typing error on any input (ZDevider's Zmax=nan gives NaN
  // everywhere); code driving a tool may still hand an input without limits NaN itself.
  if (std::isnan(*value)) throw Refused(Quoted(id) + ": nan is not a number");
  // Limits, whole numbers and checkbox values are left to SetNumber, so text and numbers obey the
  // same rules.
  SetNumber(id, *value);
}

void Tool::Reset() {
  for (size_t i = 0; i < inputs_.size(); ++i) {
    values_[i].number = inputs_[i].defaultValue;
    values_[i].button = inputs_[i].defaultButton;
    // Drops this tool's hold on the image; a required input must be given one again before the
    // next Run.
    values_[i].image = ImageRef();
  }
}

RunResult Tool::Run(int threads) {
  // Built anew for each run, so no parameter from an earlier run carries over.
  Request request(*op_);
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const InputInfo& info = inputs_[i];
    const Input& input = *info.input;
    Value& v = values_[i];
    switch (info.shape) {
      case Shape::Label:
        break;
      case Shape::Slider:
      case Shape::Checkbox:
      case Shape::ColourChannel:
      case Shape::DisplayOnly:
        request.SetInputValue(input, new Number(v.number));
        break;
      case Shape::MultiButton:
        request.SetInputValue(input, new FuIDParam(FuID(v.button)));
        break;
      case Shape::ImageInput:
      case Shape::ImageControl:
        // Thrown before Process is called, so the operator does not start. An optional image that
        // is absent is simply not set in the request.
        if (!v.image && info.required)
          throw Refused(Quoted(info.id) + ": this image is required and none was given");
        if (v.image) {
          // Adds a use for the request, so that values_ keeps its own and the same image can serve
          // the next Run.
          v.image->Use();
          request.SetInputValue(input, v.image.get());
        }
        break;
    }
  }
  host::WithThreadCount(threads, [&] { op_->Process(&request); });
  RunResult result;
  if (!op_->Outputs().empty()) {
    // Only the first output is returned. If it is unset or not an Image, the cast gives null and
    // result.output stays empty.
    Parameter* out = request.OutputValue(*op_->Outputs().front());
    if (auto* image = dynamic_cast<Image*>(out)) result.output = ImageRef::Share(image);
  }
  // Read after Process, since display values come from the operator's inputs and not from the
  // request. An input that shows nothing reports its default.
  for (const InputInfo& info : inputs_)
    if (info.shape == Shape::DisplayOnly)
      result.shown.emplace_back(info.id, info.input->ShownValue().value_or(info.defaultValue));
  return result;
}

}  // namespace kestrin::front
