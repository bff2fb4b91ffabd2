// Checks of a tool's declared inputs against the table it should declare, for the tool tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace kestrin::test {

// One declared input as the tool's table lists it. The default is checked on number inputs,
// the link and Required on images, buttons everywhere.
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

inline void ExpectDeclares(const front::Tool& tool, const std::vector<DeclaredInput>& rows) {
  const auto& in = tool.Inputs();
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
