#include <gtest/gtest.h>
TEST(Ofx, Placeholder) {}
