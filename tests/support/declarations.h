// Checks of a tool's declared inputs against the table it should declare, for the tool tests.
//
// A table row gives an input's id, display name, shape and its whole attribute list in
// declaration order, values included, so that a changed default, limit, button, link or flag
// and a reordered attribute all fail.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace kestrin::test {

using host::CLSID_DataType_FuID;
using host::CLSID_DataType_Image;
using host::CLSID_DataType_Number;
using host::CLSID_InputControl_Checkbox;
using host::CLSID_InputControl_Color;
using host::CLSID_InputControl_Image;
using host::CLSID_InputControl_Label;
using host::CLSID_InputControl_MultiButtonID;
using host::CLSID_InputControl_Slider;
using host::FuID;
using host::IC_ControlChannel;
using host::IC_ControlGroup;
using host::INP_Default;
using host::INP_External;
using host::INP_Integer;
using host::INP_MaxAllowed;
using host::INP_MaxScale;
using host::INP_MinAllowed;
using host::INP_Passive;
using host::INP_ReadOnly;
using host::INP_Required;
using host::INPID_DefaultID;
using host::INPID_InputControl;
using host::LBLC_GroupName;
using host::LINK_Main;
using host::LINKID_DataType;
using host::MBTNC_AddButton;
using host::MBTNC_MultiButtonFlag;
using host::Tag;
using host::TagItem;
using host::TagKind;

namespace attr {

// The fixed kinds and controls.
inline const TagItem kNumber{LINKID_DataType, CLSID_DataType_Number};
inline const TagItem kImage{LINKID_DataType, CLSID_DataType_Image};
inline const TagItem kChoice{LINKID_DataType, CLSID_DataType_FuID};
inline const TagItem kLabel{INPID_InputControl, CLSID_InputControl_Label};
inline const TagItem kSlider{INPID_InputControl, CLSID_InputControl_Slider};
inline const TagItem kCheckbox{INPID_InputControl, CLSID_InputControl_Checkbox};
inline const TagItem kColour{INPID_InputControl, CLSID_InputControl_Color};
inline const TagItem kMultiButton{INPID_InputControl, CLSID_InputControl_MultiButtonID};
inline const TagItem kImageControl{INPID_InputControl, CLSID_InputControl_Image};
inline const TagItem kInteger{INP_Integer, 1};
inline const TagItem kReadOnly{INP_ReadOnly, 1};
inline const TagItem kPassive{INP_Passive, 1};
inline const TagItem kMultiButtonFlag{MBTNC_MultiButtonFlag, 1};

inline TagItem Def(double v) {
  return {INP_Default, v};
}
inline TagItem Min(double v) {
  return {INP_MinAllowed, v};
}
inline TagItem Max(double v) {
  return {INP_MaxAllowed, v};
}
inline TagItem Scale(double v) {
  return {INP_MaxScale, v};
}
inline TagItem External(int v) {
  return {INP_External, v};
}
inline TagItem Group(int v) {
  return {IC_ControlGroup, v};
}
inline TagItem Channel(int v) {
  return {IC_ControlChannel, v};
}
inline TagItem Caption(const char* text) {
  return {LBLC_GroupName, text};
}
inline TagItem Button(const char* text) {
  return {MBTNC_AddButton, text};
}
inline TagItem DefaultButton(const char* text) {
  return {INPID_DefaultID, FuID(text)};
}
inline TagItem Link(int v) {
  return {LINK_Main, v};
}
inline TagItem Required(int v) {
  return {INP_Required, v};
}

}  // namespace attr

// One declared input as the tool's table lists it.
struct DeclaredInput {
  const char* id;
  const char* name;
  front::Shape shape;
  std::vector<TagItem> attrs;
};

// An attribute as the tables write it, for failure messages.
inline std::string Describe(const TagItem& item) {
  std::ostringstream out;
  out << std::hex << "0x" << item.tag << std::dec << " ";
  switch (item.value.kind) {
    case TagKind::Integer:
      out << item.value.integer;
      break;
    case TagKind::Double: {
      // 17 digits read back to the same double; the point tells a double from an integer.
      std::ostringstream number;
      number.precision(17);
      number << item.value.number;
      out << number.str();
      if (number.str().find_first_of(".en") == std::string::npos) out << ".0";
      break;
    }
    case TagKind::Text:
    case TagKind::Identifier:
      out << '"' << item.value.text << '"';
      break;
    case TagKind::Pointer:
      out << item.value.pointer;
      break;
  }
  return out.str();
}

inline std::vector<std::string> Described(const std::vector<TagItem>& items) {
  std::vector<std::string> out;
  for (const TagItem& item : items) out.push_back(Describe(item));
  return out;
}

// Every input in order: id, display name, shape and the whole attribute list, values included.
// Doubles compare exactly: the tables write the values the tools declare.
inline void ExpectDeclares(const front::Tool& tool, const std::vector<DeclaredInput>& rows) {
  const auto& in = tool.Inputs();
  ASSERT_EQ(in.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(in[i].id, rows[i].id);
    EXPECT_EQ(in[i].name, rows[i].name);
    EXPECT_EQ(in[i].shape, rows[i].shape);
    EXPECT_EQ(Described(in[i].input->Attrs().Items()), Described(rows[i].attrs));
  }
}

inline void ExpectDeclares(const char* toolId, const std::vector<DeclaredInput>& rows) {
  ExpectDeclares(*MakeTool(toolId), rows);
}

// The tags of input `index`, in declaration order.
inline std::vector<Tag> TagsOf(const front::Tool& tool, size_t index) {
  std::vector<Tag> tags;
  for (const TagItem& item : tool.Inputs()[index].input->Attrs()) tags.push_back(item.tag);
  return tags;
}

}  // namespace kestrin::test
