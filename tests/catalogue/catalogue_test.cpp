/*
 * Checks what the plugin registers with the host against a table of expected tools, then creates
 * the tools and checks what they declare. Registered() loads the plugin and gathers the host's
 * linked list of registrations into a vector, which the three tests share as their starting data.
 * The first test walks that vector and kCatalogue together, so the order of the table matters as
 * much as its contents. The second creates an operator from each registration and deletes it after
 * inspection. The third looks at the memory tools are built in and at the recorded pairs of type
 * and base.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/front.h"
#include "host/tags.h"
#include "plugin/registration.h"
#include "tests/support/fixtures.h"

namespace {

using kestrin::host::ClassRegistry;
using kestrin::host::CLSID_DataType_Image;
using kestrin::host::CLSID_InputControl_Label;
using kestrin::host::INP_External;
using kestrin::host::INP_Passive;
using kestrin::host::INPID_InputControl;
using kestrin::host::LINK_Main;
using kestrin::host::LINKID_DataType;
using kestrin::host::Operator;
using kestrin::host::RegCategory;
using kestrin::host::RegCleanupFunc;
using kestrin::host::RegCreate;
using kestrin::host::RegDescription;
using kestrin::host::RegHelpText;
using kestrin::host::RegIcon;
using kestrin::host::RegInitFunc;
using kestrin::host::Registry;
using kestrin::host::RegKind;
using kestrin::host::RegName;
using kestrin::host::RegOption03;
using kestrin::host::RegOption17;
using kestrin::host::RegOption19;
using kestrin::host::RegParentClass;
using kestrin::host::RegScriptInfo;
using kestrin::host::RegShortName;
using kestrin::host::ScriptVal;
using kestrin::host::Tag;
using kestrin::host::TagItem;
using kestrin::host::TagList;
using kestrin::host::ThreadedOperator;
using kestrin::host::TypeInfoRecords;

// One expected registration. idName is matched against the part of the ID after "Tarnvell.", and
// is kept apart from name because the two can differ: DirtyDof in the ID is DirtyDOF in RegName.
struct Row {
  const char* idName;
  const char* name;
  const char* shortName;
  const char* description;
  const char* category;
  const char* icon;
  // Empty means the tag must be absent, which is not the same as 0: Normalizer expects neither
  // tag, Convolution expects both with the value 0, and SSAO expects 0 and 1.
  std::optional<int> option03, option17;
};

const char* const kB = ":/ToolIcons/IDB_TILE_BRIGHTNESS";
const char* const kD = ":/ToolIcons/IDB_TILE_DISSOLVE";
const char* const kBl = ":/ToolIcons/IDB_TILE_BLUR";

// The catalogue, in registration order.
const std::vector<Row> kCatalogue = {
    {"ZRemapper", "ZRemapper", "ZRemap", "Z Depth Remap Tool", "Kestrin_Tools\\DofTools", kB, 1, 1},
    {"Normalizer",
     "Normalizer",
     "Normalizer",
     "Channel Normalizer",
     "Kestrin_Tools\\ColorTools",
     kB,
     {},
     {}},
    {"ClipMotionVectors",
     "ClipMotionVectors",
     "ClipMotionVectors",
     "ClipMotionVectors",
     "Kestrin_Tools\\Misc",
     kD,
     {},
     {}},
    {"Convolution", "Convolution", "Convolution", "Convolution", "Kestrin_Tools\\Blur", kBl, 0, 0},
    {"DirtyDof", "DirtyDOF", "DirtyDOF", "DirtyDOF", "Kestrin_Tools\\Blur", kBl, 0, 0},
    {"DisjointOver", "DisjointOver", "DisjointOver", "DisjointOver", "Kestrin_Tools\\Composite", kD,
     0, 0},
    {"ExposeNaNPixels",
     "ExposeNaNPixels",
     "ExposeNaNPix",
     "ExposeNaNPix",
     "Kestrin_Tools\\Misc",
     kD,
     {},
     {}},
    {"Falloff", "Falloff", "Falloff", "Falloff Mask", "Kestrin_Tools\\RelightTools", kD, 0, 0},
    {"IntuitiveRelighter", "IntuitiveRelighter", "IntuitiveRelight", "Intuitive Relighter",
     "Kestrin_Tools\\RelightTools", kD, 0, 0},
    {"SimpleSpotlight", "SimpleSpotlight", "SimpleSpotlight", "Spot Relighter",
     "Kestrin_Tools\\RelightTools", kD, 0, 0},
    {"SSAO", "SSAO", "SSAO", "Screen Space Ambient Occlusion", "Kestrin_Tools\\RelightTools", kD, 0,
     1},
    {"StereoSwitch", "StereoSwitch", "StereoSwitch", "StereoSwitch", "Kestrin_Tools\\Stereo", kD, 1,
     1},
    {"UVpositioner", "UVpositioner", "UVpositioner", "UV positioner", "Kestrin_Tools\\UVTools", kD,
     1, 1},
    {"UVunwrap", "UVunwrap", "UVunwrap", "UV unwrapper", "Kestrin_Tools\\UVTools", kD, 1, 1},
    {"Wireless", "Wireless", "Wireless", "Wireless Link", "Kestrin_Tools\\Misc", kD, 1, 1},
    {"ZDevider", "ZDevider", "ZDevider", "Z Depth Devider Tool", "Kestrin_Tools\\DofTools", kB, 1,
     1},
    {"FoCalc", "FoCalc", "FoCalc", "Depth Of Field Calculator Tool", "Kestrin_Tools\\DofTools", kB,
     1, 1},
};

// Loading comes first so that the plugin's registrations are in the list before it is walked. The
// pointers refer to the registry's own nodes, so callers read them and do not delete them.
std::vector<const Registry*> Registered() {
  kestrin::test::LoadPluginOnce();
  std::vector<const Registry*> all;
  for (const Registry* r = ClassRegistry.First(); r; r = r->Next()) all.push_back(r);
  return all;
}

}  // namespace

TEST(CatalogueTest, RegistersInCatalogueOrderWithTheCatalogueTags) {
  const auto registered = Registered();
  // Stops the test here on a wrong count, because the walk below relies on equal sizes to notice a
  // row that was skipped.
  ASSERT_EQ(registered.size(), kCatalogue.size());  // all seventeen, nothing else
  size_t row = 0;
  for (const Registry* reg : registered) {
    // row only moves forward, which is what checks the order. If ClipMotionVectors were registered
    // before Normalizer, the search for it would go from row 1 to row 2, and Normalizer would then
    // be sought from row 3 on and run off the end.
    while (row < kCatalogue.size() &&
           reg->ID().str() != std::string("Tarnvell.") + kCatalogue[row].idName)
      ++row;
    // Must be fatal: with row at 17 the lookup below would read past the table.
    ASSERT_LT(row, kCatalogue.size()) << reg->ID().str() << " is out of catalogue order or unknown";
    const Row& r = kCatalogue[row];
    SCOPED_TRACE(r.idName);
    // Compared as an ordered list, so an extra, repeated or moved tag fails as well as a missing
    // one. The optional tags sit between RegDescription and RegOption19, giving 13 tags for a row
    // without them, such as Normalizer, and 15 for a row with both.
    std::vector<Tag> expectedTags = {RegInitFunc,    RegCleanupFunc, RegKind,      RegHelpText,
                                     RegParentClass, RegScriptInfo,  RegCreate,    RegIcon,
                                     RegName,        RegCategory,    RegShortName, RegDescription};
    if (r.option03) expectedTags.push_back(RegOption03);
    if (r.option17) expectedTags.push_back(RegOption17);
    expectedTags.push_back(RegOption19);
    std::vector<Tag> tags;
    for (const TagItem& item : reg->Tags()) tags.push_back(item.tag);
    EXPECT_EQ(tags, expectedTags);

    const TagList& t = reg->Tags();
    EXPECT_EQ(t.GetPtr(RegInitFunc), reinterpret_cast<const void*>(&Operator::RegInit));
    EXPECT_EQ(t.GetPtr(RegCleanupFunc), reinterpret_cast<const void*>(&Operator::RegCleanup));
    EXPECT_EQ(t.GetLong(RegKind), 3);
    // The whole text has to match. The day takes two characters, with a space in front of a single
    // digit as in the __DATE__ macro, so the 5th of a month has two spaces between the month and
    // the 5.
    EXPECT_TRUE(
        std::regex_match(t.GetText(RegHelpText),
                         std::regex("Built: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                    "( [1-9]|[12][0-9]|3[01]) [0-9]{4}")))
        << t.GetText(RegHelpText);
    EXPECT_EQ(t.GetPtr(RegParentClass), &ThreadedOperator::ClassID);
    EXPECT_NE(t.GetPtr(RegScriptInfo), nullptr);
    EXPECT_NE(t.GetPtr(RegCreate), nullptr);
    EXPECT_EQ(t.GetText(RegIcon), r.icon);
    EXPECT_EQ(t.GetText(RegName), r.name);
    EXPECT_EQ(t.GetText(RegCategory), r.category);
    EXPECT_EQ(t.GetText(RegShortName), r.shortName);
    EXPECT_EQ(t.GetText(RegDescription), r.description);
    // Rows without a value need no check here, since the tag list comparison above already fails
    // if the tag is present. The -1 lies outside the 0 and 1 that the table uses.
    if (r.option03) {
      EXPECT_EQ(t.GetLong(RegOption03, -1), *r.option03);
    }
    if (r.option17) {
      EXPECT_EQ(t.GetLong(RegOption17, -1), *r.option17);
    }
    EXPECT_EQ(t.GetLong(RegOption19), 1);
    ++row;
  }
}

TEST(CatalogueTest, EveryToolHasOneSettingsPageALeadingLabelAndOneOutput) {
  for (const Registry* reg : Registered()) {
    SCOPED_TRACE(reg->ID().str());
    // An empty script value and an empty tag list have to be enough to create a tool. The test
    // owns the result and deletes it at the end of the pass.
    Operator* op = reg->Create(ScriptVal{}, TagList{});
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Pages(), std::vector<std::string>{"Settings"});
    ASSERT_FALSE(op->Inputs().empty());
    const TagList& first = op->Inputs().front()->Attrs();
    EXPECT_EQ(first.GetText(INPID_InputControl), CLSID_InputControl_Label.str());
    EXPECT_EQ(first.GetLong(INP_External, -1), 0);
    EXPECT_EQ(first.GetLong(INP_Passive), 1);
    std::vector<std::string> ids;
    for (const auto& in : op->Inputs()) {
      EXPECT_EQ(in->Page(), 0);
      ids.push_back(in->ID().str());
    }
    // adjacent_find compares neighbours only, so the IDs are sorted first to bring equal ones
    // together.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end())
        << "ids repeat within the tool";
    ASSERT_EQ(op->Outputs().size(), 1u);
    EXPECT_EQ(op->Outputs()[0]->ID(), "Output");
    EXPECT_EQ(op->Outputs()[0]->Name(), "Output");
    EXPECT_EQ(op->Outputs()[0]->Attrs().GetText(LINKID_DataType), CLSID_DataType_Image.str());
    EXPECT_EQ(op->Outputs()[0]->Attrs().GetLong(LINK_Main), 1);
    // A tool derived from ThreadedOperator contains one, so its reported size cannot be smaller
    // than the base.
    EXPECT_GE(op->GetObjectSize(), sizeof(ThreadedOperator));
    delete op;
  }
}

TEST(CatalogueTest, ToolMemoryIsZeroBeforeConstructionAndTypesAreRecorded) {
  constexpr size_t kSize = 4096;
  // Released memory of the same size, dirtied, is what the allocator most likely hands out
  // next: without the zero fill it would come back non-zero.
  void* dirty = ::operator new(kSize);
  // The fill byte is non-zero, so a recycled byte that was not cleared shows up in the check
  // below.
  std::memset(dirty, 0xA5, kSize);
  // A compiler may drop stores to memory that is about to be freed. Handing the pointer to the asm
  // and declaring memory clobbered makes it assume the bytes are used.
  asm volatile("" : : "r"(dirty) : "memory");  // keep the stores and the allocation
  ::operator delete(dirty);
  auto* bytes = static_cast<unsigned char*>(kestrin::AllocateToolMemory(kSize));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes, bytes + kSize, [](unsigned char b) { return b == 0; }));
  ::operator delete(bytes);
  // One type record per registered tool, each naming ThreadedOperator as the base.
  const auto registered = Registered();
  // Read after Registered(), which loads the plugin, so that the records can be compared with the
  // registrations one for one.
  const auto types = TypeInfoRecords();
  EXPECT_EQ(types.size(), registered.size());
  for (const auto& [type, base] : types) EXPECT_EQ(base, typeid(ThreadedOperator).name());
}
