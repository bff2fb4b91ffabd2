/*
 * Pins down how FuID compares by text and how TagList stores tag and value pairs. A tag's top
 * digit sets the kind of value it takes, construction throws on a mismatch, and lookups go by tag
 * over a list that keeps order and repeats.
 */
#include "host/taglist.h"

#include <gtest/gtest.h>

#include "host/tags.h"

using namespace kestrin::host;

TEST(FuIDTest, EqualWhenTextsAreEqual) {
  // b is joined at run time, so only comparing characters, not addresses, makes it equal to a.
  const FuID a("Tarnvell.Wireless"), b(std::string("Tarnvell.") + "Wireless");
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == "Tarnvell.Wireless");
  EXPECT_FALSE(a == "Tarnvell.wireless");
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
  const FuID copy = a;
  EXPECT_STREQ(copy.c_str(), "Tarnvell.Wireless");
  EXPECT_TRUE(FuID() == "");
}

TEST(TagListTest, ValueKindFollowsTheTagsTopDigit) {
  struct Case {
    Tag tag;
    int digit;
  };
  for (const Case& c :
       {Case{RegKind, 1}, Case{INP_Default, 2}, Case{RegName, 3}, Case{RegCreate, 6},
        Case{LINKID_DataType, 8}, Case{MBTNC_AddButton, 3}, Case{IMG_Like, 6}}) {
    EXPECT_EQ(TagKindDigit(c.tag), c.digit) << std::hex << c.tag;
  }
  // A value of another kind than its tag names is refused.
  EXPECT_THROW((TagList{{RegKind, 2.5}}), std::logic_error);
  // The int 1 is not widened: INP_Default has digit 2 and takes a double such as 9.107735.
  EXPECT_THROW((TagList{{INP_Default, 1}}), std::logic_error);
  EXPECT_THROW((TagList{{RegName, FuID("x")}}), std::logic_error);
}

TEST(TagListTest, KeepsOrderAndRepeatedTags) {
  const int anchor = 0;
  const TagList tags{{LINKID_DataType, CLSID_DataType_FuID},
                     {MBTNC_AddButton, "Left"},
                     {INP_Default, 9.107735},
                     {MBTNC_AddButton, "Right"},
                     {RegKind, 3},
                     {IMG_Like, static_cast<const void*>(&anchor)}};
  ASSERT_EQ(tags.size(), 6u);
  // Index 3 is the second MBTNC_AddButton, "Right": a repeat keeps its own place after "Left".
  EXPECT_EQ(tags.Items()[3].tag, MBTNC_AddButton);
  EXPECT_EQ(tags.GetAllText(MBTNC_AddButton), (std::vector<std::string>{"Left", "Right"}));
  EXPECT_EQ(tags.GetText(LINKID_DataType), "FuID");
  EXPECT_EQ(tags.GetDouble(INP_Default), 9.107735);
  EXPECT_EQ(tags.GetLong(RegKind), 3);
  EXPECT_EQ(tags.GetPtr(IMG_Like), &anchor);
  EXPECT_FALSE(tags.Has(INP_MinAllowed));
  // An absent tag yields the caller's fallback.
  EXPECT_EQ(tags.GetDouble(INP_MinAllowed, -1.0), -1.0);
}
