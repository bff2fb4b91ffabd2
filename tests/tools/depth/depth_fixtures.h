// Helpers shared by the depth tools' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/front.h"

namespace kestrin::test {

// id, display name and shape of every declared input, in order.
struct Declared {
  std::string id, name;
  front::Shape shape;
};

inline void ExpectDeclares(const front::Tool& tool, const std::vector<Declared>& expected) {
  const auto& inputs = tool.Inputs();
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(inputs[i].id, expected[i].id) << i;
    EXPECT_EQ(inputs[i].name, expected[i].name) << i;
    EXPECT_EQ(inputs[i].shape, expected[i].shape) << expected[i].id;
  }
}

// The value shown in display-only input `id`; fails the test when it was not shown.
inline double ShownValue(const front::RunResult& result, const std::string& id) {
  for (const auto& [shownId, value] : result.shown)
    if (shownId == id) return value;
  ADD_FAILURE() << id << " was not shown";
  return 0.0;
}

}  // namespace kestrin::test
