/*
 * Runs a small tool through the front end's Tool class to check how inputs are described,
 * defaulted, validated and handed to the tool. The probe shows one number, the sum of what it
 * received, so a test can tell from that figure which values arrived. Values are checked when they
 * are set, but a missing required image is refused only at Run, so the fixture connects "Main"
 * beforehand. The last test needs no tool and checks the conversion between numbers and text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/kestrin.h"
#include "plugin/registration.h"
#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

using kestrin::front::Refused;

namespace {

using kestrin::host::FuID;
using kestrin::host::INP_Default;
using kestrin::host::INP_Integer;
using kestrin::host::INP_MaxAllowed;
using kestrin::host::INP_MinAllowed;
using kestrin::host::INPID_InputControl;
using kestrin::host::Input;
using kestrin::host::LINKID_DataType;
using kestrin::host::Registry;
using kestrin::host::RegistryList;
using kestrin::host::Request;
using kestrin::host::ScriptVal;
using kestrin::host::Tag;
using kestrin::host::TagList;

// A tool with one input of every shape: shows the sum of its numbers and hands on "Main".
class Probe : public kestrin::Tool<Probe> {
 public:
  Probe(const Registry* reg, const ScriptVal& table, const TagList& tags) : Tool(reg, table, tags) {
    using namespace kestrin;
    // The page heading counts as an input of its own, a label at index 0, so "Count" is 1 and
    // "Extra" is 9. The tests index Inputs() by this order.
    SettingsPage("Probe", "ICI");
    // The maximum is listed before the minimum on purpose for the tag test, which expects the
    // attributes in exactly this order.
    mCount =
        Slider("Count", "Count", {Integer(), MaxAllowed(500.0), MinAllowed(3.0), Default(20.0)});
    mGain = Slider("Gain", "Gain", {MinAllowed(-1.0), MaxAllowed(1.0), Default(0.5)});
    mFree = Slider("Free Value", "Free Value", {Default(2.0)});
    mOn = Checkbox("On", "On", 1.0);
    mPick = ColourChannel("Pick", "Pick", {Default(9.5), ControlGroup(1), ControlChannel(0)});
    // The second argument, "Map Channel", is the id by which the tests set this input.
    mMode = MultiButton("Mode", "Map Channel", {"Red", "Luminance"}, "Luminance");
    mSum = DisplayOnly("Sum", "Sum", 1.0);
    // The last two arguments are the main link number and whether the image is required.
    mMain = ImageInput("Main", "Main", 1, 1);
    mExtra = ImageInput("Extra", "Extra", 2, 0);
    MainOutput();
  }
  static const char* BuildDate() { return __DATE__; }
  void Process(Request* req) override {
    using namespace kestrin;
    const double mode = GetButton(mMode, req) == "Red" ? 100.0 : 0.0;
    // The defaults add up to 33. "Red" adds 100 and a connected "Extra" 1000, so either shows
    // plainly in the sum.
    Show(mSum, GetNumber(mCount, req) + GetNumber(mGain, req) + GetNumber(mFree, req) +
                   GetNumber(mOn, req) + GetNumber(mPick, req) + mode +
                   (GetImage(mExtra, req) ? 1000.0 : 0.0));
    Image* main = GetImage(mMain, req);
    // The input image itself becomes the output, so it takes a further use before Set hands it on.
    main->Use();
    Outputs()[0]->Set(req, main);
  }

 private:
  Input *mCount, *mGain, *mFree, *mOn, *mPick, *mMode, *mSum, *mMain, *mExtra;
};

const kestrin::CatalogueEntry kProbe{"Probe", "Probe", "Probe", "Probe", "Test", "", {}, {}, 1};

struct ProbeFixture : testing::Test {
  ProbeFixture() {
    reg._Init(list, FuID("Test.Probe"),
              kestrin::RegistrationTags(kProbe, __DATE__, nullptr, &kestrin::CreateTool<Probe>));
    tool = std::make_unique<kestrin::front::Tool>(reg);
    tool->SetImage("Main", kestrin::test::Pattern(2, 2));
  }
  // Each call runs the tool again; at(0) is the "Sum" display, the only value Process shows.
  double Sum() { return tool->Run().shown.at(0).second; }

  // Members are destroyed in reverse order, so the tool goes before the registration it was built
  // from, and that before its list.
  RegistryList list;
  Registry reg;
  std::unique_ptr<kestrin::front::Tool> tool;
};

}  // namespace

TEST_F(ProbeFixture, DescribesEveryShape) {
  using kestrin::front::Shape;
  const auto& in = tool->Inputs();
  ASSERT_EQ(in.size(), 10u);
  const Shape shapes[] = {Shape::Label,       Shape::Slider,      Shape::Slider,
                          Shape::Slider,      Shape::Checkbox,    Shape::ColourChannel,
                          Shape::MultiButton, Shape::DisplayOnly, Shape::ImageInput,
                          Shape::ImageInput};
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(in[i].shape, shapes[i]) << in[i].id;
  EXPECT_EQ(in[1].min, 3.0);
  EXPECT_EQ(in[1].max, 500.0);
  EXPECT_TRUE(in[1].integer);
  EXPECT_EQ(in[1].defaultValue, 20.0);
  EXPECT_EQ(in[6].buttons, (std::vector<std::string>{"Red", "Luminance"}));
  EXPECT_EQ(in[6].defaultButton, "Luminance");
  EXPECT_TRUE(in[8].required);
  EXPECT_FALSE(in[9].required);
  EXPECT_EQ(in[9].mainLink, 2);
  // The attribute order of a slider is the order its declaration lists.
  const std::vector<Tag> tags = kestrin::test::TagsOf(*tool, 1);
  EXPECT_EQ(tags, (std::vector<Tag>{LINKID_DataType, INPID_InputControl, INP_Integer,
                                    INP_MaxAllowed, INP_MinAllowed, INP_Default}));
}

TEST_F(ProbeFixture, DefaultsFillEveryValueNotGiven) {
  EXPECT_EQ(Sum(), 20 + 0.5 + 2 + 1 + 9.5);
  tool->SetText("Map Channel", "Red");
  tool->SetText("Count", "3");
  tool->SetText("Free Value", "-1e3");
  tool->SetImage("Extra", kestrin::test::Pattern(1, 1));
  // This comes to 114. All terms are exact in binary, so the sums can be compared without a
  // tolerance.
  EXPECT_EQ(Sum(), 3 + 0.5 - 1000 + 1 + 9.5 + 100 + 1000);
  tool->Reset();  // disconnects the images too
  EXPECT_THROW(Sum(), Refused);
  tool->SetImage("Main", kestrin::test::Pattern(2, 2));
  EXPECT_EQ(Sum(), 20 + 0.5 + 2 + 1 + 9.5);
}

TEST_F(ProbeFixture, RefusesWhatAHostWouldNeverHandATool) {
  struct Case {
    const char* id;
    const char* value;
    const char* message;
  };
  // Ids and button texts must match exactly, so "red" and an id with a trailing space are refused.
  // NaN is refused even by "Free Value", which has no limits and takes infinity, and its sign is
  // dropped from the message.
  const Case cases[] = {
      {"Count", "2", "\"Count\": 2 is below the lowest allowed value 3"},
      {"Count", "501", "\"Count\": 501 is above the highest allowed value 500"},
      {"Count", "20.5", "\"Count\": takes a whole number, not 20.5"},
      {"Gain", "nan", "\"Gain\": nan is not a number"},
      {"Free Value", "-nan", "\"Free Value\": nan is not a number"},
      {"Gain", "1.0000001", "\"Gain\": 1.0000001 is above the highest allowed value 1"},
      {"Gain", "0.5x", "\"Gain\": \"0.5x\" is not a number"},
      {"Gain", "", "\"Gain\": \"\" is not a number"},
      {"On", "0.5", "\"On\": a checkbox takes 0 or 1, not 0.5"},
      {"Map Channel", "red",
       "\"Map Channel\": no button \"red\" (buttons: \"Red\", \"Luminance\")"},
      {"Map Channel ", "Red", "\"Map Channel \": no such input of Test.Probe"},
      {"Main", "1", "\"Main\": takes an image, not a number"},
  };
  for (const Case& c : cases) {
    try {
      tool->SetText(c.id, c.value);
      ADD_FAILURE() << c.id << "=" << c.value << " was taken";
    } catch (const Refused& e) {
      // Only part of the text has to match, so what() may say more than the message listed.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Sum(), 20 + 0.5 + 2 + 1 + 9.5);  // nothing refused was kept
  // Limits hold at their ends; inputs without limits take any number.
  EXPECT_NO_THROW(tool->SetNumber("Count", 500));
  EXPECT_NO_THROW(tool->SetNumber("Gain", -1));
  EXPECT_NO_THROW(tool->SetText("Free Value", "inf"));
  // An empty reference disconnects the image; setting it is accepted, and the refusal comes from
  // Run.
  tool->SetImage("Main", {});
  try {
    tool->Run();
    ADD_FAILURE() << "ran without its required image";
  } catch (const Refused& e) {
    EXPECT_STREQ(e.what(), "\"Main\": this image is required and none was given");
  }
}

TEST(FrontTest, NumbersRoundTripThroughText) {
  for (double v : {0.1, 9.107735, 1.0 / 3.0, -2.5e-300, 53.26039}) {
    // The comparison is exact, so the text must carry enough digits to give back the same double.
    // A failed parse gives an empty optional, which equals no number.
    EXPECT_EQ(kestrin::front::ParseNumber(kestrin::front::FormatNumber(v)), v);
  }
  // The whole text must be the number: strtod alone would skip the leading space, and would read
  // "0x" as 0 and stop at the x.
  EXPECT_FALSE(kestrin::front::ParseNumber(" 1").has_value());
  EXPECT_FALSE(kestrin::front::ParseNumber("1 ").has_value());
  EXPECT_FALSE(kestrin::front::ParseNumber("0x").has_value());
}
