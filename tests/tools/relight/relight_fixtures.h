// Shared by the relighting tests: the declared-input table check and one-pixel runs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace kestrin::test {

// One declared input as the tool's table lists it.
struct DeclaredInput {
  const char* id;
  const char* name;
  front::Shape shape;
  double def = 0.0;
  int mainLink = 0;
  bool required = false;
  std::vector<std::string> buttons = {};
  const char* defaultButton = "";
};

inline void ExpectDeclares(const char* toolId, const std::vector<DeclaredInput>& rows) {
  auto tool = MakeTool(toolId);
  const auto& in = tool->Inputs();
  ASSERT_EQ(in.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(in[i].id, rows[i].id);
    EXPECT_EQ(in[i].name, rows[i].name);
    EXPECT_EQ(in[i].shape, rows[i].shape);
    if (in[i].IsNumber()) {
      EXPECT_EQ(in[i].defaultValue, rows[i].def);
    }
    if (in[i].IsImage()) {
      EXPECT_EQ(in[i].mainLink, rows[i].mainLink);
      EXPECT_EQ(in[i].required, rows[i].required);
    }
    EXPECT_EQ(in[i].buttons, rows[i].buttons);
    if (in[i].shape == front::Shape::MultiButton) {
      EXPECT_EQ(in[i].defaultButton, rows[i].defaultButton);
    }
  }
}

// The tags of input `index`, in declaration order.
inline std::vector<Tag> TagsOf(const front::Tool& tool, size_t index) {
  std::vector<Tag> tags;
  for (const TagItem& item : tool.Inputs()[index].input->Attrs()) tags.push_back(item.tag);
  return tags;
}

// The one value a relighting tool writes to all four channels of pixel (x, y); fails the test
// when the channels differ.
inline float GreyAt(const Image& out, int x, int y) {
  const FltPixel p = out.Pixel(x, y);
  EXPECT_TRUE(SamePixel(p, FltPixel{p.B, p.B, p.B, p.B}))
      << "channels differ at " << x << "," << y << ": " << p.R << " " << p.G << " " << p.B << " "
      << p.A;
  return p.B;
}

// True when every channel of every pixel is +0 or -0.
inline bool AllZero(const Image& out) {
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      const FltPixel p = out.Pixel(x, y);
      if (p.R != 0.0f || p.G != 0.0f || p.B != 0.0f || p.A != 0.0f) return false;
    }
  return true;
}

}  // namespace kestrin::test
