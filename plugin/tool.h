// The base every Kestrin tool derives from, its input declaration helpers and value readers.
//
// What every tool shares, written once here:
//  - Numbers are 64-bit floats, pixel channels 32-bit floats. Where a formula mixes them the
//    channels are widened to double, the arithmetic runs in double and the result is narrowed
//    to float when stored; channel-with-channel arithmetic stays in float. Each tool writes the
//    widenings, narrowings and evaluation order its formulas need; the build keeps them
//    (-ffp-contract=off, never -ffast-math), so results are defined to the bit.
//  - Nothing is clamped, divisions are not guarded, IEEE infinities and NaN pass through.
//  - Nothing is reported: no message, exception or log. A missing optional image changes what
//    is computed, a missing main image leaves the request without output, mismatched sizes
//    leave a cleared output, as each tool says.
//  - A tool object holds its input and output handles and, in chunked tools, the current
//    request's values in one struct; nothing survives between frames. The host owns every
//    input, output and image; an image handed to Output::Set is given over to the host.
//  - Checkboxes are tested for being non-zero or for being exactly 1 as each tool says;
//    multi-buttons are compared with their exact texts, in a fixed order, once per frame.
#pragma once

#include <initializer_list>
#include <optional>

#include "host/image.h"
#include "host/object.h"
#include "host/operator.h"
#include "host/random.h"
#include "host/registry.h"
#include "host/tags.h"

namespace kestrin {

// The host's names the tools use. The host keeps them in kestrin::host, so that a program
// that includes its headers keeps the global namespace to itself.
using host::AutoNumber;
using host::FltPixel;
using host::FuID;
using host::FuIDParam;
using host::Image;
using host::Input;
using host::Number;
using host::Operator;
using host::Output;
using host::PixPtr;
using host::Registry;
using host::Request;
using host::ScriptVal;
using host::TagItem;
using host::TagList;
using host::ThreadedOperator;

// The generator the tools draw from: the host's per-thread pair, not the C library's.
using host::rand;
using host::srand;

// Attributes, for the declarations that list them in varying order.
inline TagItem MinAllowed(double v) {
  return {host::INP_MinAllowed, v};
}
inline TagItem MaxAllowed(double v) {
  return {host::INP_MaxAllowed, v};
}
inline TagItem MaxScale(double v) {
  return {host::INP_MaxScale, v};
}
inline TagItem Default(double v) {
  return {host::INP_Default, v};
}
inline TagItem Integer() {
  return {host::INP_Integer, 1};
}
inline TagItem ControlGroup(int group) {
  return {host::IC_ControlGroup, group};
}
inline TagItem ControlChannel(int channel) {
  return {host::IC_ControlChannel, channel};
}

// The end of a chunked tool's frame, however its Process ends: the frame's state goes with it
// (its tables, which can be large), and an output not yet handed over (an allocation or a
// chunk threw) is given back.
template <class Frame>
class EndOfFrame {
 public:
  EndOfFrame(Frame& frame, Image* Frame::*output) : frame_(frame), output_(output) {}
  ~EndOfFrame() {
    if (Image* out = frame_.*output_) out->Recycle();
    frame_ = Frame{};
  }
  EndOfFrame(const EndOfFrame&) = delete;
  EndOfFrame& operator=(const EndOfFrame&) = delete;

 private:
  Frame& frame_;
  Image* Frame::*output_;
};

// A one-pass tool's new output image until it is handed over: the walk's worker threads can
// fail to start (no memory for the loop), and the image then goes back rather than stay
// allocated. Released to Output::Set once the walk is done.
class NewOutput {
 public:
  explicit NewOutput(Image* like)
      : image_(host::NewImageTagList(TagList{{host::IMG_Like, static_cast<const void*>(like)}})) {}
  ~NewOutput() {
    if (image_) image_->Recycle();
  }
  NewOutput(const NewOutput&) = delete;
  NewOutput& operator=(const NewOutput&) = delete;
  Image* get() const { return image_; }
  Image* operator->() const { return image_; }
  Image* Release() {
    Image* image = image_;
    image_ = nullptr;
    return image;
  }

 private:
  Image* image_;
};

// The base of every tool class T: the shared destructor, the object-size query and one
// declaration helper per input shape. Each helper declares display name first, id second.
template <class T>
class Tool : public ThreadedOperator {
 public:
  Tool(const Registry* reg, const ScriptVal& table, const TagList& tags)
      : ThreadedOperator(reg, table, tags) {}
  ~Tool() override = default;
  size_t GetObjectSize() const override { return sizeof(T); }

 protected:
  // The one control page "Settings" and its leading label.
  Input* SettingsPage(const char* label, const char* id) {
    AddControlPageTagList("Settings", TagList{});
    return Label(label, id);
  }
  Input* Label(const char* name, const char* id) {
    return AddInputTagList(name, id,
                           {{host::INPID_InputControl, host::CLSID_InputControl_Label},
                            {host::INP_External, 0},
                            {host::INP_Passive, 1}});
  }
  // Limits, Default and Integer in the order given.
  Input* Slider(const char* name, const char* id, std::initializer_list<TagItem> attrs) {
    TagList a{{host::LINKID_DataType, host::CLSID_DataType_Number},
              {host::INPID_InputControl, host::CLSID_InputControl_Slider}};
    for (const TagItem& item : attrs) a.Add(item.tag, item.value);
    return AddInputTagList(name, id, a);
  }
  Input* Checkbox(const char* name, const char* id, double def) {
    return AddInputTagList(name, id,
                           {{host::LINKID_DataType, host::CLSID_DataType_Number},
                            {host::INPID_InputControl, host::CLSID_InputControl_Checkbox},
                            {host::INP_Default, def}});
  }
  // One channel of a colour control; the group's caption goes on its first channel only.
  // ControlGroup, ControlChannel and Default in the order given.
  Input* ColourChannel(const char* name, const char* id, std::initializer_list<TagItem> attrs,
                       const char* groupName = nullptr) {
    TagList a{{host::LINKID_DataType, host::CLSID_DataType_Number}};
    if (groupName) a.Add(host::LBLC_GroupName, groupName);
    a.Add(host::INPID_InputControl, host::CLSID_InputControl_Color);
    for (const TagItem& item : attrs) a.Add(item.tag, item.value);
    return AddInputTagList(name, id, a);
  }
  Input* MultiButton(const char* name, const char* id, std::initializer_list<const char*> buttons,
                     const char* defaultButton, bool external = false) {
    TagList a{{host::LINKID_DataType, host::CLSID_DataType_FuID},
              {host::INPID_InputControl, host::CLSID_InputControl_MultiButtonID}};
    if (external) a.Add(host::INP_External, 1);
    for (const char* b : buttons) a.Add(host::MBTNC_AddButton, b);
    a.Add(host::MBTNC_MultiButtonFlag, 1);
    a.Add(host::INPID_DefaultID, FuID(defaultButton));
    return AddInputTagList(name, id, a);
  }
  // A value the tool computes and shows every frame; the user cannot edit it.
  Input* DisplayOnly(const char* name, const char* id, double def) {
    return AddInputTagList(name, id,
                           {{host::LINKID_DataType, host::CLSID_DataType_Number},
                            {host::INPID_InputControl, host::CLSID_InputControl_Slider},
                            {host::INP_Default, def},
                            {host::INP_ReadOnly, 1},
                            {host::INP_Passive, 1}});
  }
  Input* ImageInput(const char* name, const char* id, int mainLink,
                    std::optional<int> required = std::nullopt) {
    TagList a{{host::LINKID_DataType, host::CLSID_DataType_Image}, {host::LINK_Main, mainLink}};
    if (required) a.Add(host::INP_Required, *required);
    return AddInputTagList(name, id, a);
  }
  // An image input shown as a control on the page, not as a link.
  Input* ImageControl(const char* name, const char* id) {
    return AddInputTagList(name, id,
                           {{host::LINKID_DataType, host::CLSID_DataType_Image},
                            {host::INPID_InputControl, host::CLSID_InputControl_Image},
                            {host::INP_Required, 1}});
  }
  Output* MainOutput() {
    return AddOutputTagList(
        "Output", "Output",
        {{host::LINKID_DataType, host::CLSID_DataType_Image}, {host::LINK_Main, 1}});
  }
};

// This request's value of a number input.
inline double GetNumber(Input* in, Request* req) {
  return static_cast<Number*>(in->GetValue(req, 0))->Value;
}
// This request's selected button.
inline FuID GetButton(Input* in, Request* req) {
  return static_cast<FuID>(*static_cast<FuIDParam*>(in->GetValue(req, 0)));
}
// This request's image, or null when none is connected.
inline Image* GetImage(Input* in, Request* req) {
  return static_cast<Image*>(in->GetValue(req, 0));
}
// Shows a computed value in a display-only input.
inline void Show(Input* in, double value) {
  AutoNumber number(value);
  in->SetValue(number, 0.0, 1, nullptr);
}

// A new image of the size of `like`, handed to the caller with one use.
inline Image* NewImageLike(Image* like) {
  return host::NewImageTagList(TagList{{host::IMG_Like, static_cast<const void*>(like)}});
}

}  // namespace kestrin
