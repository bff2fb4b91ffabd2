// kestrin submit without a cluster: the job script run as a task by a plain shell, refusals,
// submission through a stand-in sbatch, and --status over a script's outputs.
#include <OpenEXR/ImfInputFile.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "tests/support/files.h"

extern char** environ;

namespace fs = std::filesystem;
using kestrin::test::ReadFile;
using kestrin::test::WriteFile;

namespace {

constexpr int kW = 3, kH = 2;

struct Ran {
  int code;
  std::string out, err;
};

// Runs argv[0] (looked up on PATH) in `cwd` with `env` ("NAME=value") replacing or adding to
// this process's environment.
Ran Spawn(const std::vector<std::string>& args, const std::string& cwd,
          const std::vector<std::string>& env = {}) {
  const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = args, vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& n) {
      return v.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0;
    });
    if (!replaced) vars.push_back(v);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  for (std::string& v : vars) envp.push_back(v.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Ran r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
        ReadFile(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

std::vector<std::string> Submit(std::vector<std::string> args) {
  args.insert(args.begin(), {KESTRIN_BIN, "submit"});
  return args;
}

class SubmitTest : public testing::Test {
 protected:
  void SetUp() override {
    // A folder the script has to quote: blanks, quotes, a dollar sign, a percent sign.
    root = kestrin::test::TempDir();
    dir = root + "/shot 01 'final' \"v2\" $TAKE 100%";
    fs::create_directory(dir);
    for (int f = 1; f <= 7; ++f)
      kestrin::test::WriteExr(dir + "/in." + std::to_string(f) + ".exr", kW, kH,
                              {{"R", std::vector<float>(kW * kH, static_cast<float>(f))}});
  }
  void TearDown() override { fs::remove_all(root); }

  std::set<std::string> Outputs() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("out.", 0) == 0)
        names.insert(e.path().filename().string());
    return names;
  }
  // A stand-in for a scheduler command on PATH: records its arguments in root/NAME.args,
  // answers as `body` says. Returns the environment that finds it.
  std::vector<std::string> Fake(const std::string& name, const std::string& body) const {
    fs::create_directory(root + "/bin");
    WriteFile(root + "/bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + root + "/" + name +
                                         ".args\"\n" + body + "\n");
    fs::permissions(root + "/bin/" + name, fs::perms::owner_all);
    return {"PATH=" + root + "/bin:" + getenv("PATH")};
  }

  std::string root, dir;
  // Relative paths, as a person types them in the shot's folder.
  const std::vector<std::string> job{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames",
                                     "1-7",      "--tasks",         "3"};
};

}  // namespace

TEST_F(SubmitTest, TheScriptRunsItsTaskAnywhereAndKeepsItsTaskCount) {
  std::vector<std::string> args = job;
  // The run's own options reach every task as given.
  args.insert(args.end(), {"--type", "half", "--compression", "piz", "--stats", "--dry-run"});
  const Ran dry = Spawn(Submit(args), dir);
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_FALSE(fs::exists(dir + "/.kestrin-jobs")) << "a dry run writes nothing";
  EXPECT_TRUE(Outputs().empty());
  EXPECT_NE(dry.out.find("#SBATCH --array=1-3\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("#SBATCH --output=\"" + root + "/shot 01 'final' \\\"v2\\\" $TAKE 100%%/"),
            std::string::npos)
      << dry.out;
  WriteFile(root + "/job.sh", dry.out);

  // Task 3 of 3 from another folder, resubmitted alone: the count of the array it is in is 1,
  // and must not decide its frames. 7 frames in 3 parts: 1-2, 3-4, 5-7.
  const Ran task = Spawn({"/bin/sh", root + "/job.sh"}, root,
                         {"SLURM_ARRAY_TASK_ID=3", "SLURM_ARRAY_TASK_COUNT=1"});
  ASSERT_EQ(task.code, 0) << task.err;
  EXPECT_EQ(Outputs(), (std::set<std::string>{"out.5.exr", "out.6.exr", "out.7.exr"}));
  const auto out6 = kestrin::test::ReadExrChannels(dir + "/out.6.exr");
  EXPECT_EQ(out6[3].values, std::vector<float>(kW * kH, 6.0f));  // R, after A B G
  EXPECT_EQ(out6[3].type, Imf::HALF);
  EXPECT_EQ(Imf::InputFile((dir + "/out.6.exr").c_str()).header().compression(),
            Imf::PIZ_COMPRESSION);
  EXPECT_NE(task.out.find("frame 7\nR\tmin 7\tmax 7"), std::string::npos) << task.out;
  // Run again, it leaves its frames as they are.
  const auto before = fs::last_write_time(dir + "/out.5.exr");
  ASSERT_EQ(Spawn({"/bin/sh", root + "/job.sh"}, root, {"SLURM_ARRAY_TASK_ID=3"}).code, 0);
  EXPECT_EQ(fs::last_write_time(dir + "/out.5.exr"), before);
  // Outside an array job it refuses to guess a task.
  EXPECT_NE(Spawn({"/bin/sh", root + "/job.sh"}, root, {"SLURM_ARRAY_TASK_ID="}).code, 0);

  // --status reads the frames off the outputs, task by task.
  const Ran status = Spawn({KESTRIN_BIN, "submit", "--status", root + "/job.sh"}, root);
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find(": 3/7 outputs done\ntask 1: 0/2, missing frames 1 2\n"
                            "task 2: 0/2, missing frames 3 4\ntask 3: 3/3\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("resumes with: sbatch --array=1,2 " + root + "/job.sh\n"),
            std::string::npos)
      << status.out;
}

TEST_F(SubmitTest, SubmitsThroughSbatchAndKeepsTheScript) {
  const Ran r = Spawn(Submit(job), dir, Fake("sbatch", "echo '42;farm'"));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string jobs = dir + "/.kestrin-jobs";
  std::vector<std::string> scripts;
  for (const auto& e : fs::directory_iterator(jobs)) scripts.push_back(e.path().string());
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& script = scripts[0];
  EXPECT_EQ(fs::path(script).extension(), ".sh");
  EXPECT_EQ(fs::path(script).filename().string().rfind("kestrin-Wireless.", 0), 0u) << script;
  EXPECT_EQ(ReadFile(root + "/sbatch.args"), "--parsable\n--array=1-3\n" + script + "\n");
  EXPECT_NE(r.out.find("submitted job 42: 1-7, 7 frames in 3 tasks\nscript:   " + script + "\n"),
            std::string::npos)
      << r.out;
  // The script's words are absolute, so the job runs whatever folder it starts in.
  EXPECT_NE(ReadFile(script).find(" 'Input=" + root + "/shot 01 '\\''final"), std::string::npos);

  // A refused submission leaves no script behind and says why.
  fs::remove_all(jobs);
  const Ran failed =
      Spawn(Submit(job), dir,
            Fake("sbatch",
                 "echo 'sbatch: error: Batch job submission failed: Invalid partition' >&2; "
                 "exit 1"));
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("Invalid partition"), std::string::npos) << failed.err;
  EXPECT_TRUE(fs::is_empty(jobs));
}

TEST_F(SubmitTest, RefusesWhatCannotBeSplitOrWouldBreakTheScript) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr"}, "submit needs --frames"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.exr", "--frames", "1-7"}, "frame pattern"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-8"},
       "in.8.exr\": no such file (frame 8)"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "7-1"}, "--frames:"},
      {{"Nope", "-o", "out.%d.exr", "--frames", "1-7"}, "\"Nope\": no such tool"},
      {{"ZDevider", "Zmax=deep", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7"}, "Zmax"},
      {{"ZDevider", "Zmax=2", "Zmax=3", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7"},
       "\"Zmax\": given twice"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7", "--name",
        "x\n#SBATCH --uid=0"},
       "--name"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7", "--partition", "a b"},
       "--partition"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7", "--scheduler",
        "tractor"},
       "no such scheduler"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7", "--tasks", "0"},
       "--tasks"},
      {{"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames", "1-7", "--chunk", "1/2"},
       "--chunk"},
      // An input every task would refuse is refused before the job: a FIFO would block a reader.
      {{"Wireless", "Input=pipe.%d.exr", "-o", "out.%d.exr", "--frames", "1", "--dry-run"},
       "pipe.1.exr\": is a FIFO, not an image file"},
      {{"--status", "no-such-job.sh"}, "neither a job script nor a job id"},
      {{"--status", "41"}, "scontrol show job 41 failed: slurm_load_jobs error: Invalid job id"},
  };
  ASSERT_EQ(mkfifo((dir + "/pipe.1.exr").c_str(), 0600), 0);
  // Nothing may get as far as submitting.
  Fake("scontrol", "echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1");
  const std::vector<std::string> env = Fake("sbatch", "exit 99");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Ran r = Spawn(Submit(c.args), dir, env);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(root + "/sbatch.args"));
  EXPECT_FALSE(fs::exists(dir + "/.kestrin-jobs"));
}

// A frame counts as done for --status exactly when the task's --skip-existing leaves it: an
// output that is empty or cut short (its last block missing a byte) is neither, a complete one
// is both.
TEST_F(SubmitTest, StatusAndSkipExistingAgreeOnWhatIsDone) {
  struct Case {
    const char* output;                             // what frame 2's output is
    std::function<uintmax_t(uintmax_t)> bytesKept;  // of the whole file's
    bool done;
  };
  const std::vector<Case> cases = {
      {"empty", [](uintmax_t) { return uintmax_t{0}; }, false},
      {"cut", [](uintmax_t n) { return n - 1; }, false},
      {"complete", [](uintmax_t n) { return n; }, true},
  };
  const Ran dry = Spawn(Submit({"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames",
                                "1-3", "--tasks", "1", "--dry-run"}),
                        dir);
  ASSERT_EQ(dry.code, 0) << dry.err;
  const std::string script = root + "/job.sh";
  WriteFile(script, dry.out);
  const std::vector<std::string> task = {"/bin/sh", script};
  const std::vector<std::string> env = {"SLURM_ARRAY_TASK_ID=1"};
  const std::vector<std::string> status = {KESTRIN_BIN, "submit", "--status", script};
  auto out = [&](int f) { return dir + "/out." + std::to_string(f) + ".exr"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    for (int f = 1; f <= 3; ++f) fs::remove(out(f));
    ASSERT_EQ(Spawn(task, root, env).code, 0);
    const std::string whole = ReadFile(out(2));
    fs::resize_file(out(2), c.bytesKept(whole.size()));
    const auto old = fs::last_write_time(out(1)) - std::chrono::hours(1);
    for (int f = 1; f <= 3; ++f) fs::last_write_time(out(f), old);

    const Ran before = Spawn(status, root);
    ASSERT_EQ(before.code, 0) << before.err;
    EXPECT_NE(before.out.find(c.done ? ": 3/3 outputs done\ntask 1: 3/3\n"
                                     : ": 2/3 outputs done\ntask 1: 2/3, missing frame 2\n"),
              std::string::npos)
        << before.out;

    const Ran again = Spawn(task, root, env);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(fs::last_write_time(out(2)) != old, !c.done) << "frame 2 written again";
    EXPECT_EQ(again.err.find("\"" + out(2) + "\" is not a complete image") != std::string::npos,
              !c.done)
        << again.err;
    EXPECT_EQ(ReadFile(out(2)), whole);
    EXPECT_EQ(fs::last_write_time(out(1)), old);
    EXPECT_EQ(fs::last_write_time(out(3)), old);
    const Ran after = Spawn(status, root);
    EXPECT_NE(after.out.find(": 3/3 outputs done\n"), std::string::npos) << after.out;
  }
}

TEST_F(SubmitTest, TheScriptAsksForWhatTheJobNeedsAndRefusesWhatWouldBreakIt) {
  std::vector<std::string> args = job;
  args.insert(args.end(), {"--account", "shot_01", "--qos", "high", "--constraint", "avx2&[r1|r2]",
                           "--exclusive", "--sbatch-arg=--mail-type=END", "--sbatch-arg",
                           "--gres=gpu:1", "--dry-run"});
  const Ran dry = Spawn(Submit(args), dir, {"OCIO=/studio/it's $HOME.ocio", "PYTHONPATH="});
  ASSERT_EQ(dry.code, 0) << dry.err;
  for (const char* line :
       {"#SBATCH --open-mode=append\n", "#SBATCH --account=shot_01\n", "#SBATCH --qos=high\n",
        "#SBATCH --constraint=avx2&[r1|r2]\n", "#SBATCH --exclusive\n", "#SBATCH --mail-type=END\n",
        "#SBATCH --gres=gpu:1\n", "\nexport OCIO='/studio/it'\\''s $HOME.ocio'\n"})
    EXPECT_NE(dry.out.find(line), std::string::npos) << line << " in\n" << dry.out;
  EXPECT_EQ(dry.out.find("PYTHONPATH"), std::string::npos) << "an empty variable is not written";
  // The memory asked for: the estimate by default, as given, or none.
  EXPECT_NE(dry.out.find("\n#SBATCH --mem="), std::string::npos) << dry.out;
  for (const auto& [given, line] : std::vector<std::pair<std::string, std::string>>{
           {"8G", "#SBATCH --mem=8G\n"}, {"1500", "#SBATCH --mem=1500\n"}, {"none", ""}}) {
    std::vector<std::string> a = job;
    a.insert(a.end(), {"--mem", given, "--dry-run"});
    const Ran r = Spawn(Submit(a), dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("#SBATCH --mem=") == std::string::npos, line.empty()) << r.out;
    if (!line.empty()) {
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
  }

  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--sbatch-arg", "--output=/tmp/x"}, "submit sets --output itself"},
      {{"--sbatch-arg", "--array=1-99"}, "submit sets --array itself"},
      {{"--sbatch-arg", "-p"}, "give one long option"},
      {{"--sbatch-arg", "--comment=$(id)"}, "--sbatch-arg"},
      {{"--sbatch-arg", "--comment=a b"}, "--sbatch-arg"},
      {{"--sbatch-arg", "--comment=a\n#SBATCH --uid=0"}, "--sbatch-arg"},
      {{"--mem", "12Q"}, "--mem \"12Q\""},
      {{"--mem", "-1G"}, "--mem"},
      {{"--account", "a b"}, "--account"},
      {{"--qos", "x\n#SBATCH --uid=0"}, "--qos"},
      {{"--constraint", "a;reboot"}, "--constraint"},
      {{"--after", "12x"}, "--after \"12x\": give job ids"},
      {{"--after-any", "1,,2"}, "--after-any"},
  };
  const std::vector<std::string> env = Fake("sbatch", "exit 99");
  for (const auto& [extra, message] : refused) {
    SCOPED_TRACE(message);
    std::vector<std::string> a = job;
    a.insert(a.end(), extra.begin(), extra.end());
    const Ran r = Spawn(Submit(a), dir, env);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(root + "/sbatch.args"));
}

// A second stage reads the first's outputs: with --after the first job, inputs that job writes
// need not exist yet; any other missing input is still refused.
TEST_F(SubmitTest, WaitsForTheJobsWhoseOutputsItReads) {
  const Ran first = Spawn(
      Submit({"Wireless", "Input=in.%d.exr", "-o", "mid.%d.exr", "--frames", "1-7", "--dry-run"}),
      dir);
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string firstScript = root + "/first.sh";
  WriteFile(firstScript, first.out);
  Fake("scontrol",
       "[ \"$3\" = 77 ] || exit 1; printf 'JobId=77\\n   Command=%s\\n' '" + firstScript + "'");
  const std::vector<std::string> env = Fake("sbatch", "echo 78");
  const std::vector<std::string> second = {"Wireless", "Input=mid.%d.exr", "-o", "out.%d.exr"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = second;
    a.insert(a.end(), extra.begin(), extra.end());
    return Spawn(Submit(a), dir, env);
  };

  const Ran alone = with({"--frames", "1-7"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_NE(alone.err.find("mid.1.exr\": no such file"), std::string::npos) << alone.err;

  const Ran after = with({"--frames", "1-7", "--after", "77"});
  ASSERT_EQ(after.code, 0) << after.err;
  const std::string args = ReadFile(root + "/sbatch.args");
  EXPECT_NE(args.find("\n--dependency=afterok:77\n--kill-on-invalid-dep=yes\n"), std::string::npos)
      << args;
  EXPECT_NE(after.out.find("waits for: 77 (to end well)\n"), std::string::npos) << after.out;
  // The dependency is the submission's, not the script's: a task resubmitted later runs at once.
  for (const auto& e : fs::directory_iterator(dir + "/.kestrin-jobs"))
    EXPECT_EQ(ReadFile(e.path().string()).find("dependency"), std::string::npos);

  // Frame 8 is not one job 77 writes.
  const Ran beyond = with({"--frames", "1-8", "--after-any", "77"});
  EXPECT_EQ(beyond.code, 2);
  EXPECT_NE(beyond.err.find("mid.8.exr\": no such file (frame 8)"), std::string::npos)
      << beyond.err;
  const Ran unknown = with({"--frames", "1-7", "--after", "76"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("scontrol show job 76 failed"), std::string::npos) << unknown.err;
}

// --status asks the queue before it offers a task: a running one is not offered, a timed-out one
// is offered with twice its limit, whether the records come from accounting or from the job
// completion log.
TEST_F(SubmitTest, StatusOffersOnlyTasksThatEndedAndRaisesTheTimeOfOneThatTimedOut) {
  const Ran dry = Spawn(Submit({"Wireless", "Input=in.%d.exr", "-o", "out.%d.exr", "--frames",
                                "1-6", "--tasks", "3", "--dry-run"}),
                        dir);
  ASSERT_EQ(dry.code, 0) << dry.err;
  const std::string script = root + "/job.sh";
  WriteFile(script, dry.out);
  // Job 5 ran the script: task 1 runs again under job 6, task 2 timed out after 30:05 of its 30
  // minutes, task 3 failed; frame 3 (task 2's first) is done.
  WriteFile(root + "/job.5_2.log", "");
  ASSERT_EQ(Spawn({"/bin/sh", script}, root, {"SLURM_ARRAY_TASK_ID=2"}).code, 0);
  fs::remove(dir + "/out.4.exr");
  struct Source {
    const char* name;
    std::string sacct, jobcomp;
  };
  const std::string comp = root + "/jobcomp.log";
  const std::vector<Source> sources = {
      {"accounting", "printf '5_2|TIMEOUT|1805|30|n2\\n5_3|FAILED|4|30|n3\\n'", ""},
      {"completion log", "echo 'Slurm accounting storage is disabled' >&2; exit 1",
       "JobId=9 JobState=TIMEOUT Partition=p TimeLimit=30 StartTime=2026-01-01T10:00:00 "
       "EndTime=2026-01-01T10:30:05 NodeList=n2 NodeCnt=1 ArrayJobId=5 ArrayTaskId=2 "
       "ExitCode=0:15\n"
       "JobId=10 JobState=FAILED Partition=p TimeLimit=30 StartTime=2026-01-01T10:00:00 "
       "EndTime=2026-01-01T10:00:04 NodeList=n3 NodeCnt=1 ArrayJobId=5 ArrayTaskId=3 "
       "ExitCode=1:0\n"
       "JobId=11 JobState=COMPLETED Partition=p TimeLimit=30 StartTime=2026-01-01T10:00:00 "
       "EndTime=2026-01-01T10:00:04 NodeList=n3 NodeCnt=1 ArrayJobId=4 ArrayTaskId=3 "
       "ExitCode=0:0\n"},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    WriteFile(comp, s.jobcomp);
    Fake("squeue", "printf '6|1|RUNNING|n1|%s\\n7|1|PENDING||/other/job.sh\\n' '" + script + "'");
    Fake("scontrol", "printf 'JobCompLoc = " + comp + "\\nJobCompType = jobcomp/filetxt\\n'");
    const std::vector<std::string> env = Fake("sacct", s.sacct);
    const Ran status = Spawn({KESTRIN_BIN, "submit", "--status", script}, root, env);
    ASSERT_EQ(status.code, 0) << status.err;
    for (const std::string& line : std::vector<std::string>{
             "task 1: 0/2, missing frames 1 2, RUNNING on n1 (job 6)\n",
             "task 2: 1/2, missing frame 4, TIMEOUT after 0:30:05 on n2 (job 5)\n",
             "task 3: 0/2, missing frames 5 6, FAILED after 0:00:04 on n3 (job 5)\n",
             "still queued or running, not to be resubmitted: 1\n",
             "a task that stopped resumes with: sbatch --array=3 " + script + "\n",
             "a task that timed out resumes with: sbatch --time=1:00:00 --array=2 " + script +
                 "\n"})
      EXPECT_NE(status.out.find(line), std::string::npos) << line << " in\n" << status.out;
    // The logs beside the script name the job the records are asked for.
    EXPECT_NE(ReadFile(root + "/sacct.args").find("\n-j\n5,6\n"), std::string::npos);
  }
}
