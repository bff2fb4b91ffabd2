#include "front/tool_help.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/front.h"
#include "tests/support/fixtures.h"

namespace {

using namespace kestrin;

// Walks the catalogue: every tool has its summary, paragraph and example, every input but the
// headings its line, and the table names nothing the tool does not declare (a line keyed by a
// misspelt id would never be shown). Every other spelling stands for a declared id or button
// and is no declared id itself, so that it can never hide an input.
TEST(ToolHelp, EveryToolAndInputOfTheCatalogueIsDescribed) {
  test::LoadPluginOnce();
  const std::vector<front::ToolEntry> catalogue = front::Catalogue();
  ASSERT_EQ(front::AllToolHelp().size(), catalogue.size());
  for (const front::ToolEntry& e : catalogue) {
    SCOPED_TRACE(e.registryId);
    const front::ToolHelp& help = front::HelpOf(e.registryId);
    ASSERT_EQ(help.registryId, e.registryId) << "no row";
    EXPECT_GT(help.summary.size(), 10u);
    EXPECT_GT(help.about.size(), 80u);
    EXPECT_FALSE(help.example.empty());
    front::Tool tool(*e.reg);
    std::set<std::string> declared;
    for (const front::InputInfo& in : tool.Inputs()) {
      declared.insert(in.id);
      if (in.shape != front::Shape::Label) {
        EXPECT_FALSE(front::InputHelpOf(e.registryId, in.id).empty()) << in.id;
      }
    }
    size_t at = 0;
    for (const front::InputHelp& h : help.inputs) {
      EXPECT_TRUE(declared.count(std::string(h.input))) << h.input << ": not declared";
      // In declaration order, so that the table reads as the tool's.
      size_t index = 0;
      while (index < tool.Inputs().size() && tool.Inputs()[index].id != h.input) ++index;
      EXPECT_GE(index, at) << h.input << ": out of declaration order";
      at = index;
    }
    for (const front::Alias& a : help.inputAliases) {
      EXPECT_TRUE(declared.count(std::string(a.declared))) << a.declared;
      EXPECT_FALSE(declared.count(std::string(a.alias))) << a.alias << " is declared";
    }
    for (const front::Alias& a : help.buttonAliases) {
      bool found = false;
      for (const front::InputInfo& in : tool.Inputs())
        for (const std::string& b : in.buttons) {
          found = found || b == a.declared;
          EXPECT_NE(b, a.alias) << a.alias << " is a button";
        }
      EXPECT_TRUE(found) << a.declared << ": no such button";
    }
  }
}

// Each example runs as written: its ids and button texts are declared and its values taken.
TEST(ToolHelp, EveryExampleSetsDeclaredInputsToValuesTheToolTakes) {
  test::LoadPluginOnce();
  for (const front::ToolEntry& e : front::Catalogue()) {
    SCOPED_TRACE(e.registryId);
    front::Tool tool(*e.reg);
    for (std::string_view word : front::HelpOf(e.registryId).example) {
      const size_t eq = word.find('=');
      ASSERT_NE(eq, std::string_view::npos) << word;
      const std::string id(word.substr(0, eq)), value(word.substr(eq + 1));
      const front::InputInfo& in = tool.Find(id);  // the declared id, not another spelling
      if (in.IsImage()) {
        EXPECT_EQ(value.rfind("demo/", 0), 0u) << word;
      } else {
        EXPECT_NO_THROW(tool.SetText(id, value)) << word;
      }
    }
  }
  EXPECT_EQ(front::ExampleCommand("Tarnvell.UVunwrap"),
            "kestrin run UVunwrap InterpolateSamples=1 'Interpolate pixel setting=1' "
            "Image=demo/colour.exr UV=demo/uv.exr -o uvunwrap.exr");
  // A tool run for its figures alone writes nothing.
  EXPECT_EQ(front::ExampleCommand("Tarnvell.FoCalc"),
            "kestrin run FoCalc FocalLength=35 PlaneOfFocus=6");
}

TEST(ToolHelp, ClosestMatchForgivesOneSlipInAShortWordAndAThirdOfALongOne) {
  const std::vector<std::string> words{"Intensity", "LightSize", "Map Channel", "--frames",
                                       "--jobs"};
  struct Case {
    const char* word;
    const char* match;
  };
  for (const Case& c : {Case{"Intensty", "Intensity"}, Case{"intensity", "Intensity"},
                        Case{"LigthSize", "LightSize"}, Case{"map channel", "Map Channel"},
                        Case{"--frame", "--frames"}, Case{"--job", "--jobs"},
                        Case{"Inten", "Intensity"}, Case{"Size", "LightSize"}, Case{"Siz", ""},
                        Case{"--fps", ""}, Case{"", ""}, Case{"Zzzzzzzzz", ""}}) {
    EXPECT_EQ(front::ClosestMatch(c.word, words), c.match) << c.word;
  }
  EXPECT_EQ(front::DidYouMean("--frame", words), " (did you mean \"--frames\"?)");
  EXPECT_EQ(front::DidYouMean("--fps", words), "");
}

}  // namespace
