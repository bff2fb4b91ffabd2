// Helpers shared by the depth tools' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/front.h"
#include "tests/support/declarations.h"

namespace kestrin::test {

// The value shown in display-only input `id`; fails the test when it was not shown.
inline double ShownValue(const front::RunResult& result, const std::string& id) {
  for (const auto& [shownId, value] : result.shown)
    if (shownId == id) return value;
  ADD_FAILURE() << id << " was not shown";
  return 0.0;
}

}  // namespace kestrin::test
