// Several tools in one run: chains on the command line and graph files, through the real
// command, against the same steps run one by one with float files between them.
#include <OpenEXR/ImfHeader.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;
using kestrin::test::Channel;
using kestrin::test::ReadExrChannels;
using kestrin::test::ReadFile;
using kestrin::test::RunKestrin;
using kestrin::test::WriteExr;

namespace {

// Size of the images SetUp writes, 24 pixels each. The display window in the cropped-depth test
// spells out the same 6x4 frame as (0, 0) - (5, 3), so changing these numbers means changing that
// window too.
constexpr int kW = 6, kH = 4;

// Gives one channel as kW * kH samples that rise by `step` from one to the next, so neighbouring
// pixels differ unless the step is 0. Ramp(2, -0.1f) falls from 2 to about -0.3 at index 23, which
// puts negative values into the blue channel; Ramp(1, 0) is a flat alpha of 1.
std::vector<float> Ramp(float base, float step) {
  std::vector<float> v(kW * kH);
  for (size_t i = 0; i < v.size(); ++i) v[i] = base + step * static_cast<float>(i);
  return v;
}

// Gives each test its own folder holding a small stereo sequence, two frames by two views of
// colour and depth. Tests write their commands with "{}" for that folder and pass them through
// Args, then look at the results through Path. The input files are made anew for each test, so a
// test may damage or replace them.
class GraphTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = kestrin::test::TempDir();
    // Two frames of a stereo render: colour and depth per view, each frame and view different.
    for (const char* view : {"left", "right"})
      for (int frame : {1, 2}) {
        // Makes the four frame and view pairs distinct: left gives 1 and 2, right gives 1.5 and
        // 2.5. An offset of a whole number would make the right view of frame 1 equal the left
        // view of frame 2, and a mix-up of the two would go unnoticed.
        const float k = static_cast<float>(frame) + (view[0] == 'l' ? 0.0f : 0.5f);
        const std::string f = std::to_string(frame);
        // The names follow the "colour.%V.####.exr" pattern of the commands, for example
        // colour.left.0001.exr. The three zeros are fixed text, so this padding holds for
        // one-digit frame numbers only. Red and green depend on k; blue and alpha are the same in
        // all four files.
        WriteExr(Path("colour." + std::string(view) + ".000" + f + ".exr"), kW, kH,
                 {{"R", Ramp(k, 0.1f)},
                  {"G", Ramp(0.5f, 0.05f * k)},
                  {"B", Ramp(2, -0.1f)},
                  {"A", Ramp(1, 0)}});
        // For the left view of frame 1 the depths run from 2 to about 18.1, so the PlaneOfFocus=6
        // used by the chains lies inside the range, with pixels on both sides of it.
        WriteExr(Path("depth." + std::string(view) + ".000" + f + ".exr"), kW, kH,
                 {{"Z", Ramp(2 * k, 0.7f)}});
      }
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // Takes the words by value, so a command kept in a constant can be expanded again for a later
  // run.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    // Each search starts from the beginning of the word and goes on until no "{}" is left, so a
    // word may hold several. It ends because the folder's own path is expected not to contain
    // "{}".
    for (std::string& a : args)
      for (size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, dir);
    return args;
  }
  // Every output of the test's frames and views under `pattern` ("dof.%s.000%d.exr").
  std::vector<std::string> Outputs(const std::string& name) const {
    // The order is left 1, left 2, right 1, right 2. Lists made for different names therefore line
    // up index by index, and the first two entries are two frames of the same view.
    std::vector<std::string> files;
    for (const char* view : {"left", "right"})
      for (int frame : {1, 2})
        files.push_back(Path(name + "." + view + ".000" + std::to_string(frame) + ".exr"));
    return files;
  }

  // The temporary folder, without a trailing slash; Path and the command words add it. Set by
  // SetUp and removed with its contents by TearDown.
  std::string dir;
};

// The two separate runs, then the chain; every frame and view byte for byte.
TEST_F(GraphTest, ChainsEqualTheSeparateRunsWithFloatIntermediates) {
  // Shared by the separate runs and the three-step chain, so both cover the same four frame and
  // view pairs.
  const std::vector<std::string> common{"--frames", "1-2", "--views", "left,right", "-q"};
  // Runs one command, checks that it succeeds and hands back the result for tests of its output. A
  // failure here does not stop the test; the file comparisons further down still report what is
  // missing.
  auto run = [&](std::vector<std::string> args, bool atEnd = true) {
    // Appended words land among the last step's words in a chain. With atEnd false the caller
    // places them itself, as the two-step chain does to show that they are also taken in the first
    // step.
    if (atEnd) args.insert(args.end(), common.begin(), common.end());
    const auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
  };
  // The file between the steps must be float, because an in-memory image is kept as floats. With
  // half files the separate runs would round the depths first, and the bytes could no longer be
  // expected to match the chain's.
  run({"run", "ZRemapper", "Input={}/depth.%V.####.exr", "PlaneOfFocus=6", "-o",
       "{}/focus.%V.####.exr", "--type", "float"});
  // Reads the focus files the previous run wrote, so the order of these three runs matters. Its
  // output serves twice: as the reference for the two-step chain and as the input of the ZDevider
  // run.
  run({"run", "DirtyDof", "Image={}/colour.%V.####.exr", "Zdepth={}/focus.%V.####.exr",
       "cSamples=5", "-o", "{}/dof.%V.####.exr", "--type", "float"});
  // Takes the G channel of the blurred image. The half type and piz compression must be the same
  // in the three-step chain, since the comparison is of whole files and not of pixel values.
  run({"run", "ZDevider", "Input={}/dof.%V.####.exr:G", "Zmax=2", "-o", "{}/div.%V.####.exr",
       "--type", "half", "--compression", "piz"});

  // Two steps, the per-run options among the first step's words.
  const auto two = run({"run",
                        "ZRemapper",
                        "Input={}/depth.%V.####.exr",
                        "--frames",
                        "1-2",
                        "--views",
                        "left,right",
                        "PlaneOfFocus=6",
                        "-o",
                        "@focus",
                        "--then",
                        "DirtyDof",
                        "Image={}/colour.%V.####.exr",
                        "Zdepth=@focus",
                        "cSamples=5",
                        "-o",
                        "{}/two.%V.####.exr",
                        "--type",
                        "float",
                        "-q"},
                       false);
  // The figures name their step's tool and frame, in frame order.
  EXPECT_NE(two.out.find("ZRemapper, frame 1, view left: DoFN="), std::string::npos) << two.out;
  // Checks the order across the boundary between frames: both views of frame 1 come before the
  // first view of frame 2, so the output is grouped by frame and not by view.
  EXPECT_LT(two.out.find("frame 1, view right: DoFN="), two.out.find("frame 2, view left: DoFN="));
  // Three steps: the middle one kept too, and the last taking one of its channels.
  run({"run",
       "ZRemapper",
       "Input={}/depth.%V.####.exr",
       "PlaneOfFocus=6",
       "-o",
       "@focus",
       "--then",
       "DirtyDof",
       "Image={}/colour.%V.####.exr",
       "Zdepth=@focus",
       "cSamples=5",
       "-o",
       "@dof",
       "--then",
       "ZDevider",
       "Input=@dof:G",
       "Zmax=2",
       "-o",
       "{}/three.%V.####.exr",
       "--type",
       "half",
       "--compression",
       "piz"});
  // The reference lists and the chain lists share the order Outputs gives, so one index names the
  // same frame and view in all four. The underscore is there because `two` already holds the
  // result of the run.
  const auto dof = Outputs("dof"), div = Outputs("div"), two_ = Outputs("two"),
             three = Outputs("three");
  // The two-step chain is held against dof and the three-step chain against div. Existence is
  // tested first, so a chain's output is read only if it is there. Comparing inside EXPECT_TRUE
  // keeps gtest from printing whole binary files when they differ.
  for (size_t i = 0; i < dof.size(); ++i) {
    EXPECT_TRUE(fs::exists(two_[i]) && ReadFile(two_[i]) == ReadFile(dof[i])) << two_[i];
    EXPECT_TRUE(fs::exists(three[i]) && ReadFile(three[i]) == ReadFile(div[i])) << three[i];
  }
  EXPECT_TRUE(ReadFile(dof[0]) != ReadFile(dof[1]));  // the frames differ, so each was its own
}

// Every step places its inputs by their data windows, an in-memory image by the window of the
// file it stands for: a depth pass that covers part of the frame, off the origin.
TEST_F(GraphTest, EveryStepPlacesItsInputsByTheirWindows) {
  // A depth pass smaller than the colour image, with values 2 to 7 so that PlaneOfFocus=3 falls
  // among them. The six values fill the 3x2 pixels row by row.
  kestrin::test::WriteExrWith(
      Path("crop.exr"), 3, 2, {{"Z", {2, 3, 4, 5, 6, 7}}}, [](Imf::Header& h) {
        // Corners are inclusive: 4 - 2 + 1 = 3 wide and 2 - 1 + 1 = 2 high. The window may be
        // moved but must keep this size, or it would no longer agree with the 3x2 samples given
        // above.
        h.dataWindow() = Imath::Box2i(Imath::V2i(2, 1), Imath::V2i(4, 2));
        // The full frame is 6x4, the size of the colour image, so the crop covers columns 2 to 4
        // of rows 1 and 2.
        h.displayWindow() = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(5, 3));
      });
  // The order counts: the first run writes focus.exr, the second reads it, and the third does both
  // steps in memory. A failed run ends the test at once, since what follows depends on its file.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "ZRemapper", "Input={}/crop.exr", "PlaneOfFocus=3", "-o", "{}/focus.exr",
            "--type", "float"},
           {"run", "DirtyDof", "Image={}/colour.left.0001.exr", "Zdepth={}/focus.exr", "cSamples=4",
            "-o", "{}/dof.exr"},
           {"run", "ZRemapper", "Input={}/crop.exr", "PlaneOfFocus=3", "-o", "@focus", "--then",
            "DirtyDof", "Image={}/colour.left.0001.exr", "Zdepth=@focus", "cSamples=4", "-o",
            "{}/chain.exr"}}) {
    const auto r = RunKestrin(Args(args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // On the separate route the window travels in the header of focus.exr. On the chained route the
  // in-memory image has to carry it along, and equal bytes show that the depth was placed alike
  // both ways.
  EXPECT_TRUE(ReadFile(Path("chain.exr")) == ReadFile(Path("dof.exr")));
}

// A stereo graph writes one file per frame, its layers and views those of the separate outputs:
// in one part with the multiView attribute, or one part each with --parts; `kestrin layers`
// and the pass finder read them back.
TEST_F(GraphTest, LayersAndViewsOfOneFile) {
  const std::vector<std::string> common{"--frames", "1-2", "--views", "left,right", "-q"};
  // Appends the common words to the last step, so the chain below and the separate runs cover the
  // same frames and views.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    const auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
  };
  // These two runs make the separate dof files that the layers are compared with later. The
  // intermediate is float again, to match what a chain keeps in memory.
  run({"run", "ZRemapper", "Input={}/depth.%V.####.exr", "PlaneOfFocus=6", "-o",
       "{}/focus.%V.####.exr", "--type", "float"});
  run({"run", "DirtyDof", "Image={}/colour.%V.####.exr", "Zdepth={}/focus.%V.####.exr",
       "cSamples=5", "-o", "{}/dof.%V.####.exr"});
  // The same chain is run twice. The --quiet word merely fills the option's place and leaves the
  // file in one part, while --parts asks for one part per layer and view.
  for (const char* parts : {"--quiet", "--parts"}) {
    // Tells the two apart by the first letter after the dashes: 'p' of --parts gives "parts", 'q'
    // of --quiet gives "comp". The different names keep the second pass from overwriting the files
    // of the first.
    const std::string name = parts[2] == 'p' ? "parts" : "comp";
    // Two steps write to one file name with different layers. For frame 2 and both views,
    // "comp.####.exr:%V.dof" and "comp.####.exr:%V" put left.dof, right.dof, left and right into
    // comp.0002.exr.
    run({"run", "ZRemapper", "Input={}/depth.%V.####.exr", "PlaneOfFocus=6", "-o", "@focus",
         "--then", "DirtyDof", "Image={}/colour.%V.####.exr", "Zdepth=@focus", "cSamples=5", "-o",
         "{}/" + name + ".####.exr:%V.dof", "--then", "Wireless", "Input={}/colour.%V.####.exr",
         "-o", "{}/" + name + ".####.exr:%V", parts});
    // The listing splits the view from the layer name, so "left.dof" is expected as "left:dof" and
    // plain "left" as the view's base layer. The expected lines are the same for the one-part and
    // the many-part file.
    const auto layers = RunKestrin(Args({"layers", "{}/" + name + ".0002.exr"}));
    for (const char* line : {"left:(base)\tR G B A\tfloat\trgba\n", "left:dof\tR G B A\tfloat",
                             "right:(base)\tR G B A\tfloat\trgba\n", "right:dof\tR G B A\tfloat"})
      EXPECT_NE(layers.out.find(line), std::string::npos) << name << ": " << line << layers.out;
    // Reads each layer back by name and compares it with the file that holds the same image alone:
    // comp.0001.exr:left.dof with dof.left.0001.exr, and comp.0001.exr:left with
    // colour.left.0001.exr. This counts on Wireless, given no input but the image, passing the
    // values through unchanged.
    for (const char* view : {"left", "right"})
      for (const std::string frame : {"0001", "0002"})
        for (const auto& [layer, separate] :
             {std::pair{std::string(view) + ".dof", "dof." + std::string(view)},
              std::pair{std::string(view), "colour." + std::string(view)}}) {
          // One file is reused for all the comparisons. The exit code is therefore asserted before
          // it is read, so that a failed run cannot leave the previous layer's image to be
          // compared.
          const std::string back = Path("back.exr");
          const auto r = RunKestrin(
              Args({"run", "Wireless", "Input={}/" + name + "." + frame + ".exr:" + layer, "-o",
                    back, "--type", "float"}));
          ASSERT_EQ(r.exitCode, 0) << r.err;
          const std::vector<Channel> got = ReadExrChannels(back),
                                     want = ReadExrChannels(Path(separate + "." + frame + ".exr"));
          // Must come before the loop, which uses one index for both lists.
          ASSERT_EQ(got.size(), want.size()) << name << " " << layer;
          // Names are compared as well as values, so channels have to come back under their plain
          // names, without the view or layer in front. Float values are compared exactly, with no
          // tolerance.
          for (size_t c = 0; c < got.size(); ++c)
            EXPECT_TRUE(got[c].name == want[c].name && got[c].values == want[c].values)
                << name << " " << frame << " " << layer << " " << got[c].name;
        }
  }
  // rfind with position 0 matches only at the start of the name, and each match adds 1. Separate
  // files per view or per layer would bring the count above the two frames.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir))
    files += e.path().filename().string().rfind("comp.", 0) == 0;
  EXPECT_EQ(files, 2u);  // one stereo file a frame
}

// Runs a chain that also saves itself as a graph file, deletes the images and has them made again
// from that file alone. Comparing with the bytes kept from the first run shows that tools, inputs,
// in-memory names and options all survive saving.
TEST_F(GraphTest, ASavedGraphRunsToTheSameBytes) {
  auto r = RunKestrin(Args({"run",
                            "ZRemapper",
                            "Input={}/depth.left.####.exr",
                            "PlaneOfFocus=6",
                            "-o",
                            "@focus",
                            "--then",
                            "DirtyDof",
                            "Image={}/colour.left.####.exr",
                            "Zdepth=@focus",
                            "cSamples=5",
                            "-o",
                            "{}/dof.####.exr",
                            "--type",
                            "half",
                            "--stats",
                            "--frames",
                            "1-2",
                            "--save-graph",
                            "{}/comp.json",
                            "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Read before the files are removed, since the later runs write to the same paths.
  const std::string first = ReadFile(Path("dof.0001.exr")), second = ReadFile(Path("dof.0002.exr"));
  const std::string graph = ReadFile(Path("comp.json"));
  // The frame range is a member of its own in the saved file, the in-memory name is kept with its
  // @, and each step's options are a list of separate words. The last check also fixes the
  // indentation of that list.
  EXPECT_NE(graph.find("\"frames\": \"1-2\""), std::string::npos) << graph;
  EXPECT_NE(graph.find("\"output\": \"@focus\""), std::string::npos) << graph;
  EXPECT_NE(graph.find("\"--type\",\n        \"half\""), std::string::npos) << graph;
  // Without the removal, the comparisons below could pass on the images of the first run.
  fs::remove(Path("dof.0001.exr"));
  fs::remove(Path("dof.0002.exr"));

  // The file's frames, or the command line's over them.
  r = RunKestrin(Args({"run", "--graph", "{}/comp.json", "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(Path("dof.0001.exr")) == first);
  EXPECT_TRUE(ReadFile(Path("dof.0002.exr")) == second);
  EXPECT_NE(r.out.find("DirtyDof, frame 2\n"), std::string::npos) << r.out;  // --stats kept
  // Both must go again: frame 2 in particular, because the check below that it was not written
  // would otherwise find the file from the run before.
  fs::remove(Path("dof.0001.exr"));
  fs::remove(Path("dof.0002.exr"));
  // Here --frames 1 on the command line replaces the "1-2" in the file instead of being refused as
  // given twice, which is what happens when two steps of one command line both give it.
  r = RunKestrin(Args({"run", "--graph", "{}/comp.json", "--frames", "1", "-q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(Path("dof.0001.exr")) == first);
  EXPECT_FALSE(fs::exists(Path("dof.0002.exr")));
}

// Every refusal comes before any work: nothing is written, and the message says what is wrong.
TEST_F(GraphTest, RefusalsComeBeforeAnyWork) {
  kestrin::test::WriteFile(Path("syntax.json"),
                           "{\n  \"steps\": [\n    {\"tool\": \"Wireless\",}\n  ]\n}\n");
  // The repeated member sits on the second line, where the message must point. A reader that
  // quietly kept one of the two values would run the graph with it instead of refusing.
  kestrin::test::WriteFile(
      Path("twice.json"),
      "{\"steps\": [{\"tool\": \"ZDevider\", \"inputs\": {\"Zmax\": 2,\n  \"Zmax\": 3}}]}\n");
  kestrin::test::WriteFile(Path("nosteps.json"), "{\"frames\": \"1-2\"}\n");
  kestrin::test::WriteFile(Path("tool.json"), "{\"steps\": [\n  {\"inputs\": {}}\n]}\n");
  kestrin::test::WriteFile(
      Path("kind.json"),
      "{\"steps\": [\n  {\"tool\": \"Wireless\",\n   \"inputs\": [\"Input\"]}\n]}\n");
  // The fault is in the second step and on the second line, so the message has to get both the
  // index steps[1] and the line right. The member is "input" where "inputs" is expected.
  kestrin::test::WriteFile(Path("key.json"),
                           "{\"steps\": [{\"tool\": \"Wireless\"},\n  {\"tool\": \"Wireless\", "
                           "\"input\": {}}]}\n");
  // The number 3 is the second entry of the options, hence options[1] in the message; a bare
  // number is refused even where its text might serve as a word.
  kestrin::test::WriteFile(
      Path("word.json"),
      "{\"steps\": [{\"tool\": \"Wireless\", \"options\": [\n  \"--type\", 3]}]}\n");
  // This is well-formed as a graph, with a member of the right name. It is the tool's own input
  // that refuses "far", so the message is about the value and not the file's structure.
  kestrin::test::WriteFile(
      Path("value.json"),
      "{\"steps\": [{\"tool\": \"ZDevider\", \"inputs\": {\"Zmax\": \"far\"}}]}\n");
  kestrin::test::WriteFile(
      Path("names.json"),
      "{\"steps\": [{\"tool\": \"Wireless\", \"inputs\": {\"Input\": \"@later\"}, \"output\": "
      "\"{}/out.exr\"}]}\n");
  std::string many = "{\"steps\": [";
  // Counts from 0 to 1000 inclusive, which makes 1001 steps, one more than the limit the message
  // states. The comma goes before each step but the first.
  for (int i = 0; i <= 1000; ++i) many += std::string(i ? "," : "") + "{\"tool\": \"Wireless\"}";
  kestrin::test::WriteFile(Path("many.json"), many + "]}\n");
  const std::vector<std::string> remap{"run", "ZRemapper", "Input={}/depth.left.0001.exr"};
  // Builds a command from a copy of the opening ZRemapper step and the words given, so the cases
  // below spell out only what differs.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = remap;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // `message` is a part of stderr, not all of it, and may hold "{}" for the folder just as the
  // arguments do.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {with({"-o", "{}/out.exr", "--then", "Wireless", "Input=@focus", "-o", "@focus",
                  "--then", "Wireless", "Input=@focus", "-o", "{}/b.exr"}),
            "step 2 (Wireless): \"Input=@focus\": no earlier step makes @focus (it is made later"},
           {with({"-o", "@a", "--then", "Wireless", "Input=@b", "-o", "{}/out.exr"}),
            "no earlier step makes @b (make it with -o @b in an earlier step)"},
           {with({"-o", "@a", "--then", "Wireless", "Input=@a", "-o", "@a"}),
            "step 2 (Wireless): -o @a: step 1 (ZRemapper) makes it already"},
           {with({"-o", "@a b", "--then", "Wireless", "Input=@a", "-o", "{}/out.exr"}),
            "an in-memory output is @NAME"},
           {with({"-o", "@a", "--type", "half", "--then", "Wireless", "Input=@a", "-o",
                  "{}/out.exr"}),
            "an in-memory image is kept as floats"},
           {with({"-o", "@a", "--frames", "1", "--then", "Wireless", "Input=@a", "-o", "{}/out.exr",
                  "--frames", "2"}),
            "step 2: --frames is given in step 1 already"},
           {with({"-o", "@a", "--then", "Wireless", "Input=@a", "Bogus=1", "-o", "{}/out.exr"}),
            "step 2 (Wireless): "},
           {with({"-o", "@a", "--then", "-o", "{}/out.exr"}), "a step begins with its TOOL"},
           {{"run", "--then", "Wireless", "Input={}/depth.left.0001.exr", "-o", "{}/out.exr"},
            "step 1: a step begins with its TOOL"},
           {with({"-o", "@a", "--then", "Wireless", "Input=@a:Z", "-o", "{}/out.exr"}),
            "step 2 (Wireless): \"Input\": \"@a\": no layer, pass or channel \"Z\""},
           {with({"-o", "{}/f.exr", "--then", "Wireless", "Input={}/f.exr", "-o", "{}/out.exr"}),
            "step 2 (Wireless): \"Input\" reads \"{}/f.exr\", which step 1 (ZRemapper) writes: "
            "keep it in memory with -o @NAME"},
           {with({"-o", "{}/out.exr:z", "--then", "Wireless", "Input={}/depth.left.0001.exr", "-o",
                  "{}/out.exr:z"}),
            "writes its layer z as another output of the frame does"},
           {with({"-o", "{}/out.exr:z", "--frames", "1-2"}),
            "the layers of one file belong to one frame"},
           {with({"-o", "{}/out.exr", "--then", "Wireless", "Input={}/depth.left.0001.exr", "-o",
                  "{}/out.exr:z"}),
            "would both write it"},
           {with({"-o", "{}/out.exr:a..b"}), "after the EXR file's name write its layer"},
           {{"run", "--graph", "{}/syntax.json"}, "syntax.json\" line 3: not a graph file"},
           {{"run", "--graph", "{}/many.json"},
            "steps: expected a list of steps, at least one "
            "and at most 1000"},
           {{"run", "--graph", "{}/twice.json"},
            "line 2: steps[0].inputs.Zmax: given twice; give each member once"},
           {{"run", "--graph", "{}"}, "is a folder, not a graph file"},
           {{"run", "--graph", "{}/nosteps.json"}, "line 1: the file: expected a member \"steps\""},
           {{"run", "--graph", "{}/tool.json"}, "line 2: steps[0]: expected a member \"tool\""},
           {{"run", "--graph", "{}/kind.json"},
            "line 3: steps[0].inputs: expected an object of input ids and values"},
           {{"run", "--graph", "{}/key.json"},
            "line 2: steps[1].input: expected \"tool\", \"inputs\", \"output\" or \"options\""},
           {{"run", "--graph", "{}/word.json"}, "line 2: steps[0].options[1]: expected a word"},
           {{"run", "--graph", "{}/value.json"}, "\"Zmax\": \"far\" is not a number"},
           {{"run", "--graph", "{}/names.json"}, "no earlier step makes @later"},
           {{"run", "--graph", "{}/missing.json"}, "missing.json\": no such file"},
           {{"run", "Wireless", "Input={}/depth.left.0001.exr", "--graph", "{}/tool.json"},
            "give TOOL or --graph, not both"},
       }) {
    // All cases share one folder, so an output written by one of them would also fail the checks
    // of those after it.
    const auto r = RunKestrin(Args(c.args));
    // The third word is printed to tell the cases apart, so each case needs at least three words.
    EXPECT_EQ(r.exitCode, 2) << c.args[2] << r.err;
    EXPECT_NE(r.err.find(Args({c.message})[0]), std::string::npos) << c.message << "\n" << r.err;
    // In the first case step 1 is sound and would write out.exr, while the mistake is in step 2.
    // The file's absence shows that the steps are all checked before the first one runs.
    EXPECT_FALSE(fs::exists(Path("out.exr"))) << c.message;
    EXPECT_FALSE(fs::exists(Path("b.exr"))) << c.message;
  }
  // A name no step takes is a warning only.
  const auto r = RunKestrin(Args(with({"-o", "@unused", "--then", "Wireless",
                                       "Input={}/depth.left.0001.exr", "-o", "{}/out.exr"})));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: step 1 (ZRemapper)'s @unused is taken by no later step"),
            std::string::npos)
      << r.err;
}

// A frame whose second output fails keeps neither; --skip-existing redoes just that frame, and a
// frame counts as done only when every one of its outputs is there.
TEST_F(GraphTest, AFrameIsWrittenWholeOrNotAtAll) {
  // Cutting the colour file of frame 2 in half makes DirtyDof fail on it. ZRemapper reads depth
  // alone and still succeeds, which gives a frame with one good and one failed output. The whole
  // content is kept to repair the file later.
  const std::string whole = ReadFile(Path("colour.left.0002.exr"));
  kestrin::test::WriteFile(Path("colour.left.0002.exr"), whole.substr(0, whole.size() / 2));
  // The second step reads the original depth and not the focus files, because reading a file that
  // an earlier step writes is refused. The steps are thus independent, tied together only by
  // belonging to the same frame.
  const std::vector<std::string> chain{"run",
                                       "ZRemapper",
                                       "Input={}/depth.left.####.exr",
                                       "-o",
                                       "{}/focus.####.exr",
                                       "--type",
                                       "float",
                                       "--then",
                                       "DirtyDof",
                                       "Image={}/colour.left.####.exr",
                                       "Zdepth={}/depth.left.####.exr",
                                       "cSamples=3",
                                       "-o",
                                       "{}/dof.####.exr",
                                       "--frames",
                                       "1-2",
                                       "--keep-going",
                                       "-q"};
  auto r = RunKestrin(Args(chain));
  // With --keep-going the failure still shows in the exit code, although frame 1 was written in
  // full.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("frame 2: DirtyDof: "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Path("dof.0001.exr")));
  EXPECT_TRUE(fs::exists(Path("focus.0001.exr")));
  EXPECT_FALSE(fs::exists(Path("focus.0002.exr")));  // its step ended, its frame did not
  EXPECT_FALSE(fs::exists(Path("dof.0002.exr")));

  // After the repair both frames are incomplete: frame 2 has neither output, and frame 1 will have
  // focus but no dof. Both must therefore be redone in spite of --skip-existing.
  kestrin::test::WriteFile(Path("colour.left.0002.exr"), whole);
  fs::remove(Path("dof.0001.exr"));  // frame 1 has one of its two outputs only
  std::vector<std::string> again = chain;
  again.push_back("--skip-existing");
  // The progress lines checked below need a run without -q. The word must be present in the chain,
  // since erasing at end() is undefined.
  again.erase(std::find(again.begin(), again.end(), "-q"));
  r = RunKestrin(Args(again));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("frame 1 done"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frame 2 done"), std::string::npos) << r.err;
  for (const char* f : {"focus.0001.exr", "focus.0002.exr", "dof.0001.exr", "dof.0002.exr"})
    EXPECT_TRUE(fs::exists(Path(f))) << f;
  // The same command again, now with all four outputs in place. As it runs without -q, the missing
  // "done" lines mean that the frames were skipped and not that the command was silenced.
  r = RunKestrin(Args(again));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("done"), std::string::npos) << r.err;  // every frame done already
}

}  // namespace
