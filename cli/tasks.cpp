/*
 * Turns a run's frame, chunk and view choices and its file name patterns into concrete tasks, and
 * checks the values and files they name. ForEachFrame is the one expansion: ForEachTask narrows it
 * to a single step, and MakeTasks and CheckInputs both go through that. Within it the patterns are
 * split and filled by TaskOf, so a Task holds finished paths. CheckOutputs, RemoveStaleTemporaries
 * and Done then work on such tasks and never see a pattern. Bad options throw front::Refused;
 * missing inputs and clashing outputs throw FileError.
 */
#include "cli/tasks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cli/commands.h"
#include "cli/paths.h"
#include "cli/sequence.h"
#include "files/image_file.h"
#include "front/tool_help.h"

namespace kestrin::cli {

using host::Registry;

namespace {

namespace fs = std::filesystem;

// A missing frame or an empty view leaves its pattern in the path as written.
std::string Fill(const std::string& path, const Task& t) {
  std::string p = t.frame ? WithFrame(path, *t.frame) : path;
  return t.view.empty() ? p : WithView(p, t.view);
}

// Each input id is given once: a second value would silently win over the first.
void CheckAssignedOnce(const std::vector<Assignment>& assignments) {
  // Ids are compared exactly, so they must already be the declared ones. The map points into
  // `assignments`, which must not change meanwhile.
  std::map<std::string, const Assignment*> seen;
  for (const Assignment& a : assignments) {
    const auto [it, fresh] = seen.emplace(a.id, &a);
    if (!fresh)
      throw front::Refused("\"" + a.id + "\": given twice (\"" + it->second->value + "\" and \"" +
                           a.value + "\"); give each input once");
  }
}

// Where a view's file is missing: the file the same pattern names with the views spelt in
// another case, and the --views that reads it. Blender names its per-view files by the views'
// suffixes (`_L`, `_R`), which `%v` of left and right (`_l`, `_r`) misses by case alone.
std::string OtherCaseSibling(const std::string& pattern, const Task& t,
                             const std::vector<std::string>& views) {
  if (t.view.empty() || !HasViewPattern(pattern)) return "";
  auto lower = [](std::string v) {
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v;
  };
  auto upper = [](std::string v) {
    for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return v;
  };
  // Tried in order, the first spelling whose file exists wins: for "left" these are L, l, Left,
  // LEFT and left.
  const std::function<std::string(const std::string&)> spellings[] = {
      [&](const std::string& v) { return upper(v.substr(0, 1)); },
      [&](const std::string& v) { return lower(v.substr(0, 1)); },
      [&](const std::string& v) { return upper(v.substr(0, 1)) + v.substr(1); }, upper, lower};
  const std::string missing = Fill(pattern, t);
  for (const auto& spell : spellings) {
    Task other = t;
    other.view = spell(t.view);
    const std::string path = Fill(pattern, other);
    std::error_code ec;
    // A spelling that fills to the missing path itself would suggest nothing new.
    if (other.view.empty() || path == missing || !fs::exists(path, ec)) continue;
    std::string list;
    // The spelling that matched is applied to every view, so the suggestion is a whole list: left
    // and right become L,R.
    for (const std::string& v : views) list += (list.empty() ? "" : ",") + spell(v);
    return "; \"" + path + "\" is there, which --views " + list +
           " reads (Blender names its per-view files by the views' suffixes, _L and _R)";
  }
  return "";
}

}  // namespace

// Text values are set on a throwaway tool, so a bad one is refused here. Image values are not,
// since they may still hold frame or view patterns.
std::vector<Assignment> CheckAssignments(const Registry& reg,
                                         const std::vector<std::string>& texts) {
  std::vector<Assignment> assignments;
  front::Tool probe(reg);
  for (const std::string& a : texts) {
    // Only the first '=' splits, so a value may contain more: a=b=c gives the id a and the value
    // b=c.
    const auto eq = a.find('=');
    if (eq == std::string::npos) throw front::Refused("\"" + a + "\": not an ID=VALUE assignment");
    Assignment as{a.substr(0, eq), a.substr(eq + 1), false};
    // Another spelling of an id or a button text stands for the declared one from here on.
    const front::InputInfo& in = front::FindInput(probe, as.id);
    as.id = in.id;
    as.image = in.IsImage();
    if (in.shape == front::Shape::MultiButton)
      as.value = front::DeclaredButton(reg.ID().str(), in, as.value);
    if (!as.image) front::SetTextResolved(probe, as.id, as.value);
    assignments.push_back(std::move(as));
  }
  // This waits until the loop has replaced each id by its declared form, so two spellings of one
  // input count as a repeat.
  CheckAssignedOnce(assignments);
  return assignments;
}

// Gives "frame 12, view left", either half alone, or an empty string when the task has neither;
// callers that build a phrase around it test for that first.
std::string Name(const Task& t) {
  std::string s = t.frame ? "frame " + std::to_string(*t.frame) : std::string();
  if (!t.view.empty()) s += (s.empty() ? "view " : ", view ") + t.view;
  return s;
}

// The whole list is parsed first and the chunk is then taken from it, so every K of the same N
// divides the same frames.
std::vector<int> FramesOf(const std::string& frames, const std::string& chunk) {
  if (frames.empty() && !chunk.empty()) throw front::Refused("--chunk needs --frames");
  std::vector<int> list;
  try {
    list = ParseFrames(frames);
  } catch (const std::invalid_argument& e) {
    throw front::Refused(std::string("--frames: ") + e.what());
  }
  if (chunk.empty()) return list;
  int k = 0, n = 0;
  char slash = 0, extra = 0;
  std::istringstream in(chunk);
  // Reading one more character must fail, so 2/10x is refused, while blanks as in 2 / 10 pass.
  // Whether K and N make sense is left to ChunkOf.
  if (!(in >> k >> slash >> n) || slash != '/' || (in >> extra))
    throw front::Refused("--chunk \"" + chunk + "\": write K/N, as 2/10");
  try {
    return ChunkOf(list, k, n);
  } catch (const std::invalid_argument& e) {
    throw front::Refused(e.what());  // it names --chunk
  }
}

// comp.exr:%V.dof becomes the file comp.exr, the layer dof and viewInFile set. Any spec without
// ".exr" right before its last colon is a plain path, returned whole.
OutputSpec SplitOutput(const std::string& spec) {
  OutputSpec o{spec, "", false, false};
  // The test for colon < 4 comes first because colon - 4 would otherwise wrap around.
  const auto colon = spec.rfind(':');
  if (colon == std::string::npos || colon < 4 || LowerCase(spec.substr(colon - 4, 4)) != ".exr")
    return o;
  o.file = spec.substr(0, colon);
  o.layered = true;
  std::string rest = spec.substr(colon + 1);
  std::vector<std::string> parts;
  std::istringstream in(rest);
  for (std::string part; std::getline(in, part, '.');) {
    // %V is taken out of the layer's name wherever it stands: a.%V.b gives the layer a.b.
    if (part == "%V") {
      o.viewInFile = true;
      continue;
    }
    const bool name = !part.empty() && std::all_of(part.begin(), part.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!name || part == "%v")
      throw front::Refused("-o \"" + spec + "\": after the EXR file's name write its layer, %V " +
                           "for the view, or both (comp.exr:dof, comp.exr:%V, comp.exr:%V.dof)");
    o.layer += (o.layer.empty() ? "" : ".") + part;
  }
  // getline yields no empty last part, so the loop misses both an empty layer and a trailing dot,
  // as in comp.exr:dof. with nothing after it.
  if (rest.empty() || rest.back() == '.')
    throw front::Refused("-o \"" + spec + "\": after the EXR file's name write its layer, %V " +
                         "for the view, or both (comp.exr:dof, comp.exr:%V, comp.exr:%V.dof)");
  return o;
}

// Such a value is not a path: it is neither filled as a pattern nor looked for on disk.
bool InMemory(const Assignment& a) {
  return a.image && !a.value.empty() && a.value[0] == '@';
}

namespace {

// The output is tested unsplit, so a %V after the colon, as in comp.exr:%V, also makes the run go
// view by view. Patterns in text values do not count.
bool Viewed(const TaskPatterns& p) {
  bool viewed = HasViewPattern(p.output) || HasViewPattern(p.preview);
  for (const Assignment& a : p.assignments)
    if (a.image && !InMemory(a)) viewed = viewed || HasViewPattern(a.value);
  return viewed;
}

Task TaskOf(const TaskPatterns& p, std::optional<int> frame, const std::string& view) {
  // The frame and view go in first because Fill reads them from `t`.
  Task t{frame, view, p.assignments, "", "", "", "", false, false};
  for (Assignment& a : t.assignments)
    if (a.image && !InMemory(a)) a.value = Fill(a.value, t);
  if (!p.output.empty()) {
    // Splitting comes before filling, so Fill sees only the file's part and a %V among the layers
    // stays out of the path.
    const OutputSpec o = SplitOutput(p.output);
    t.output = Fill(o.file, t);
    t.layer = o.layer;
    t.layered = o.layered;
    t.viewInFile = o.viewInFile;
  }
  t.preview = p.preview.empty() ? "" : Fill(p.preview, t);
  return t;
}

}  // namespace

// Views vary fastest: frames 1 and 2 with left and right give 1 left, 1 right, 2 left, 2 right.
// Each call gets one task per step, in step order, and returning false ends the walk.
void ForEachFrame(const std::vector<TaskPatterns>& steps,
                  const std::function<bool(std::vector<Task>&&)>& each) {
  if (steps.empty()) return;
  const TaskPatterns& p = steps.front();  // the run's frames and views are every step's
  bool viewed = false;
  // One step with a view pattern is enough to run all the steps once per view.
  for (const TaskPatterns& s : steps) viewed = viewed || Viewed(s);
  const bool sequence = !p.frames.empty() || !p.chunk.empty();
  // The 0 only makes the loop run once; without a sequence the tasks get no frame at all.
  const std::vector<int> list = sequence ? FramesOf(p.frames, p.chunk) : std::vector<int>{0};
  // One empty name likewise gives a single pass when no pattern asks for views.
  std::vector<std::string> views{""};
  if (viewed) {
    views = ViewNames(p.views);
    if (views.empty()) throw front::Refused("--views: no view names");
  }
  for (const int frame : list)
    for (const std::string& view : views) {
      std::vector<Task> tasks;
      tasks.reserve(steps.size());
      for (const TaskPatterns& s : steps)
        tasks.push_back(TaskOf(s, sequence ? std::optional<int>(frame) : std::nullopt, view));
      if (!each(std::move(tasks))) return;
    }
}

void ForEachTask(const TaskPatterns& p, const std::function<bool(Task&&)>& each) {
  ForEachFrame({p}, [&each](std::vector<Task>&& tasks) { return each(std::move(tasks.front())); });
}

std::vector<Task> MakeTasks(const TaskPatterns& p) {
  std::vector<Task> tasks;
  ForEachTask(p, [&tasks](Task&& t) {
    tasks.push_back(std::move(t));
    return true;
  });
  return tasks;
}

// `coming` lists files that need not exist yet. Its entries must be absolute and lexically normal,
// as the lookup below makes them; links are not resolved for the comparison.
void CheckInputs(const TaskPatterns& patterns, const std::set<std::string>& coming) {
  const std::vector<std::string> views = ViewNames(patterns.views);
  ForEachTask(patterns, [&](Task&& t) {
    // The index matters: a task's assignments keep the order of the patterns', so `i` also finds
    // the unfilled value for the hint about another case.
    for (size_t i = 0; i < t.assignments.size(); ++i) {
      const Assignment& a = t.assignments[i];
      if (!a.image || InMemory(a)) continue;
      const std::string path = FilePathOf(a.value);
      std::error_code ec;
      if (!coming.empty() && coming.count(fs::absolute(path, ec).lexically_normal().string()) > 0)
        continue;
      if (!fs::exists(path, ec))
        throw FileError("\"" + a.id + "\": \"" + path + "\": no such file" +
                        (t.frame || !t.view.empty() ? " (" + Name(t) + ")"
                         : HasFramePattern(a.value)
                             ? " (without --frames a path is read as it is written, # included)"
                             : "") +
                        OtherCaseSibling(FilePathOf(patterns.assignments[i].value), t, views));
      try {
        CheckInputFile(path);
      } catch (const FileError& e) {
        throw FileError("\"" + a.id + "\": " + e.what() + (t.frame ? " (" + Name(t) + ")" : ""));
      }
    }
    return true;
  });
}

void CheckOutputs(const std::vector<Task>& tasks) {
  // Device and inode identify a file whatever path leads to it, so an output reaching an input
  // through a link is still caught.
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, std::string>> inputs;  // id, path
  for (const Task& t : tasks)
    for (const Assignment& a : t.assignments) {
      struct stat st {};
      const std::string path = FilePathOf(a.value);
      // An input that does not exist is passed over here; reporting it is CheckInputs' work.
      if (a.image && !InMemory(a) && stat(path.c_str(), &st) == 0)
        inputs.emplace(std::pair{st.st_dev, st.st_ino}, std::pair{a.id, path});
    }
  std::map<std::string, std::string> writers;  // the file, after links; who writes it
  // Layers of one EXR file: by file, the frame that writes it and its layers and views so far.
  std::map<std::string, std::pair<std::optional<int>, std::set<std::string>>> layered;
  for (const Task& t : tasks)
    for (const auto& [path, what] :
         {std::pair{t.output, "output"}, std::pair{t.preview, "preview"}}) {
      if (path.empty()) continue;
      const std::string who = (t.frame || !t.view.empty() ? Name(t) + "'s " : "the ") + what;
      struct stat st {};
      if (stat(path.c_str(), &st) == 0) {
        const auto in = inputs.find({st.st_dev, st.st_ino});
        if (in != inputs.end())
          throw FileError("\"" + path + "\": " + who + " is the file input \"" + in->second.first +
                          "\" reads (\"" + in->second.second + "\"); write it elsewhere");
      }
      std::error_code ec;
      std::string key = fs::weakly_canonical(fs::absolute(WriteTarget(path), ec), ec).string();
      // A path that cannot be resolved falls back to its own text, so it still takes part in the
      // comparison.
      if (key.empty()) key = path;
      if (t.layered && path == t.output) {
        // With the view in the file, left:dof and right:dof are different layers. "(base)" cannot
        // clash with a named layer, since SplitOutput allows no parentheses.
        const std::string layer =
            (t.viewInFile ? t.view + ":" : std::string()) + (t.layer.empty() ? "(base)" : t.layer);
        const auto [l, first] = layered.emplace(key, std::pair{t.frame, std::set<std::string>{}});
        const auto other = writers.find(key);
        // Several layers may share a file only within one frame, and never with an output that
        // writes the file whole.
        if (other != writers.end() || (!first && l->second.first != t.frame))
          throw FileError("\"" + path +
                          "\": " + (other != writers.end() ? other->second : "a frame") + " and " +
                          who + " would both write it; the layers of one file belong to one frame");
        if (!l->second.second.insert(layer).second)
          throw FileError("\"" + path + "\": " + who + " writes its layer " + layer +
                          " as another output of the frame does; give each its own layer");
        CheckWritable(path);
        continue;
      }
      // Layered files are not entered in `writers`, so a whole-file output that follows one needs
      // this separate test.
      if (layered.count(key))
        throw FileError("\"" + path + "\": " + who +
                        " and the layers of another output would both write it");
      // An output out.png without a pattern fails here at the second frame, and the message names
      // both frames.
      const auto [it, fresh] = writers.emplace(key, who);
      if (!fresh)
        throw FileError("\"" + path + "\": " + it->second + " and " + who +
                        " would both write it; give each frame and view its own file");
      CheckWritable(path);
    }
}

void RemoveStaleTemporaries(const std::vector<Task>& tasks,
                            const std::set<std::string>& goneHosts) {
  // Grouping by folder means each folder is handled once, with all its file names together.
  std::map<fs::path, std::set<std::string>> byFolder;
  for (const Task& t : tasks)
    for (const std::string& path : {t.output, t.preview}) {
      if (path.empty()) continue;
      const fs::path file(WriteTarget(path));
      byFolder[file.has_parent_path() ? file.parent_path() : fs::path(".")].insert(
          file.filename().string());
    }
  for (const auto& [dir, names] : byFolder) TemporaryFiles::RemoveStale(dir, names, goneHosts);
}

// False with an empty `why` means there is no output to judge; false with a reason means one is
// there but not complete.
bool Done(const Task& t, std::string* why, DoneCheck check) {
  if (why) why->clear();
  if (t.output.empty()) return false;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to
  // WhyIncomplete.
  if (!fs::exists(fs::symlink_status(t.output, ec)) && !fs::exists(t.output, ec)) return false;
  std::string reason = WhyIncomplete(t.output);
  // Decoding reads the image, so it is left for files that passed the first check and callers that
  // ask for it.
  if (reason.empty() && check == DoneCheck::Decode) {
    try {
      files::ReadImage(t.output);
    } catch (const std::exception& e) {
      // The message names the file, which the caller names already.
      const std::string what = e.what(), named = "\"" + t.output + "\": ";
      reason =
          "it does not decode: " + (what.rfind(named, 0) == 0 ? what.substr(named.size()) : what);
    }
  }
  if (reason.empty()) return true;
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace kestrin::cli
