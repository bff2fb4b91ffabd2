/*
 * Turns a graph file into the command-line words of its steps, writes such a file back from steps,
 * and checks the @NAME images that pass between them. ReadGraph parses the text twice: once into a
 * document, then through Lines, which notes the line of each member and element by JSON pointer.
 * Reader checks the document and uses those lines to say where a refusal arose. GraphText produces
 * the same structure from parsed steps, and CheckNames follows the names through the steps in
 * order, using MemoryName to tell them from file paths.
 */
#include "cli/graph.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "files/image_file.h"
#include "host/front.h"

namespace kestrin::cli {
namespace {

using Json = nlohmann::ordered_json;

// A pointer into the text that counts how far the parser has read, so that a value's line is
// known when the parser hands it over.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  // Copies share the mark through `furthest`, so progress is seen outside the parser whichever
  // copy it advances.
  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  // Taking the maximum keeps the mark from moving back when a copy that lags behind is advanced.
  CountingIterator& operator++() {
    *furthest_ = std::max(*furthest_, ++at_);
    return *this;
  }
  // Goes through the other increment so that this form moves the mark as well.
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// The line of every member and element of a document, by its JSON pointer.
class Lines : public nlohmann::json_sax<Json> {
 public:
  // Keeps pointers into `text` and to the mark, so both must outlive the parse, and `text` must
  // not change meanwhile.
  Lines(const std::string& text, const char** furthest)
      : furthest_(furthest), counted_(text.data()) {}
  int Of(const std::string& pointer) const {
    const auto it = lines_.find(pointer);
    return it == lines_.end() ? 1 : it->second;
  }

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  // Value() has to run before the push: an object inside an array is an element of that array and
  // takes its index at the outer level. The same holds for start_array.
  bool start_object(std::size_t) override {
    Value();
    // For arrays the index starts at -1 because Value() increments it before use, which makes the
    // first element 0.
    path_.push_back({"", -1, true, {}});
    return true;
  }
  // Records the line of the member's name, so a value that starts further down is still reported
  // at its name. Duplicates are sought within one object: the set belongs to the current level,
  // and the first repeat found is the one kept.
  bool key(string_t& k) override {
    path_.back().key = Escaped(k);
    if (!path_.back().keys.insert(k).second && twice_.empty()) twice_ = Pointer();
    lines_[Pointer()] = Line();
    return true;
  }
  // The first member given twice in one object, "" for none.
  const std::string& Twice() const { return twice_; }
  bool end_object() override {
    path_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value();
    path_.push_back({"", -1, false, {}});
    return true;
  }
  bool end_array() override {
    path_.pop_back();
    return true;
  }
  // Returning false stops the parse. ReadGraph runs this walk after Json::parse has accepted the
  // same text, so syntax errors get their message there.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One open object or array. `key` and `keys` serve objects, `index` serves arrays, and `object`
  // tells which of them Pointer() uses.
  struct Level {
    std::string key;
    int index;
    bool object;
    std::set<std::string> keys;
  };
  // Escapes a name as JSON pointers require, or a slash in it would look like one more level:
  // "a/b~c" becomes "a~1b~0c".
  static std::string Escaped(const std::string& k) {
    std::string s;
    for (char c : k) s += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    return s;
  }
  // Joins the open levels from the outside in. Inside the second step's "tool", the levels hold
  // key "steps", index 1 and key "tool", which gives "/steps/1/tool".
  std::string Pointer() const {
    std::string p;
    for (const Level& l : path_) p += "/" + (l.object ? l.key : std::to_string(l.index));
    return p;
  }
  // The parser only reads on: the lines are counted from where the last count stopped.
  int Line() {
    const char* at = *furthest_;
    // Counting just the stretch since the last call passes over each newline once, however many
    // values the file holds.
    line_ += static_cast<int>(std::count(counted_, at, '\n'));
    counted_ = at;
    return line_;
  }
  // Acts on array elements alone, as key() has already recorded the line of a member's value. True
  // tells the parser to go on.
  bool Value() {
    if (!path_.empty() && !path_.back().object) {
      ++path_.back().index;
      lines_[Pointer()] = Line();
    }
    return true;
  }

  const char** furthest_;
  const char* counted_;
  int line_ = 1;
  std::vector<Level> path_;
  std::map<std::string, int> lines_;
  std::string twice_;
};

// The checks of one graph file's structure, each naming the line of what it found.
class Reader {
 public:
  // `lines` is held by reference and must outlive the reader.
  Reader(std::string path, const Lines& lines) : path_(std::move(path)), lines_(lines) {}
  [[noreturn]] void Fail(const std::string& pointer, const std::string& what) const {
    throw front::Refused("\"" + path_ + "\" line " + std::to_string(lines_.Of(pointer)) + ": " +
                         Shown(pointer) + ": " + what);
  }
  // An absent optional member yields a shared null, which callers test with is_null(). A member
  // written as null in the file is therefore treated as absent when it is optional. Otherwise the
  // result refers into `object` and lives as long as the document.
  const Json& Member(const Json& object, const std::string& pointer, const std::string& key,
                     bool required, const char* expected) const {
    static const Json none;
    const auto it = object.find(key);
    if (it == object.end()) {
      if (required) Fail(pointer, "expected a member \"" + key + "\" (" + expected + ")");
      return none;
    }
    return *it;
  }
  // The type is checked first because get<std::string>() on another type throws the library's own
  // error, which knows neither file nor line.
  std::string Text(const Json& value, const std::string& pointer, const char* expected) const {
    if (!value.is_string()) Fail(pointer, std::string("expected ") + expected);
    return value.get<std::string>();
  }

 private:
  // "/steps/1/tool" as steps[1].tool, the way the file reads.
  static std::string Shown(const std::string& pointer) {
    // For "/steps/1/tool" the leading slash is dropped, "steps" is taken as it is, "1" is all
    // digits and becomes "[1]", and "tool" follows after a dot. The empty pointer leaves nothing
    // and is shown as "the file".
    std::string s;
    std::istringstream in(pointer.empty() ? std::string() : pointer.substr(1));
    for (std::string part; std::getline(in, part, '/');) {
      if (!part.empty() && std::all_of(part.begin(), part.end(), ::isdigit))
        s += "[" + part + "]";
      else
        s += (s.empty() ? "" : ".") + part;
    }
    return s.empty() ? "the file" : s;
  }

  std::string path_;
  const Lines& lines_;
};

// A value of an input as the command line writes it: a number may be written as a JSON number.
std::string ValueText(const Json& value) {
  // Strings are taken without the quotes dump() would add; a JSON number 3 becomes the text 3.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Every refusal here is a front::Refused. The file's kind and size are checked before it is
// opened, since opening a FIFO for reading can block until something writes to it. stat follows
// symbolic links, so a link to a regular file is accepted.
GraphFile ReadGraph(const std::string& path) {
  // A graph is a few kilobytes: a FIFO, a device or a file of many megabytes is no graph.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw front::Refused("--graph \"" + path + "\": " +
                         (errno == ENOENT ? std::string("no such file") : std::strerror(errno)));
  if (!S_ISREG(st.st_mode))
    throw front::Refused(
        "--graph \"" + path + "\": is " +
        (S_ISDIR(st.st_mode) ? std::string("a folder") : files::NotRegularKind(st.st_mode)) +
        ", not a graph file");
  // 16 << 20 is 16777216 bytes; a file of exactly that size still passes.
  constexpr off_t kLargest = 16 << 20;
  if (st.st_size > kLargest)
    throw front::Refused("--graph \"" + path + "\": larger than a graph file may be (16 MiB)");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw front::Refused("--graph \"" + path + "\": cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser's message: "syntax error while parsing object - unexpected '}'; expected
    // string literal", after a prefix of its own.
    std::string what = e.what();
    if (const auto colon = what.find("syntax error"); colon != std::string::npos)
      what = what.substr(colon);
    // The parser counts bytes from 1, so an error at byte 10 gives at = 9 and the newlines in the
    // first nine bytes are counted. The minimum keeps an error reported past the end of the text
    // within it.
    const size_t at = std::min(e.byte > 0 ? e.byte - 1 : 0, text.size());
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
    throw front::Refused("\"" + path + "\" line " + std::to_string(line) + ": not a graph file (" +
                         what + ")");
  }
  // From here on `text` must stay as it is: the mark, both iterators and the line counter point
  // into its buffer.
  const char* furthest = text.data();
  Lines lines(text, &furthest);
  Json::sax_parse(CountingIterator(text.data(), &furthest),
                  CountingIterator(text.data() + text.size(), &furthest), &lines);
  const Reader r(path, lines);
  // A member given twice would silently lose its first value.
  if (!lines.Twice().empty()) r.Fail(lines.Twice(), "given twice; give each member once");

  if (!doc.is_object()) r.Fail("", "expected an object with \"steps\"");
  // A misspelt member such as "frame" is refused here; Member alone would take "frames" for absent
  // and the run would go on without it.
  for (const auto& [key, value] : doc.items())
    if (key != "frames" && key != "views" && key != "steps")
      r.Fail("/" + key, "expected \"frames\", \"views\" or \"steps\"");
  GraphFile graph;
  const Json& frames = r.Member(doc, "", "frames", false, "");
  if (!frames.is_null()) graph.frames = r.Text(frames, "/frames", "frame ranges, as \"1001-1100\"");
  const Json& views = r.Member(doc, "", "views", false, "");
  if (!views.is_null()) graph.views = r.Text(views, "/views", "view names, as \"left,right\"");
  const Json& steps = r.Member(doc, "", "steps", true, "a list of steps");
  if (!steps.is_array() || steps.empty() || steps.size() > kMaxSteps)
    r.Fail("/steps",
           "expected a list of steps, at least one and at most " + std::to_string(kMaxSteps));
  // Each step becomes the words a command line would hold: tool, ID=VALUE pairs, -o with the
  // output, then the options. Tool "blur" with inputs {"size": 3}, output "out.exr" and options
  // ["--type", "half"] gives blur size=3 -o out.exr --type half.
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string at = "/steps/" + std::to_string(i);
    const Json& step = steps[i];
    if (!step.is_object()) r.Fail(at, "expected a step: an object with \"tool\"");
    for (const auto& [key, value] : step.items())
      if (key != "tool" && key != "inputs" && key != "output" && key != "options")
        r.Fail(at + "/" + key, "expected \"tool\", \"inputs\", \"output\" or \"options\"");
    std::vector<std::string> words{
        r.Text(r.Member(step, at, "tool", true, "a tool name"), at + "/tool", "a tool name")};
    const Json& inputs = r.Member(step, at, "inputs", false, "");
    if (!inputs.is_null() && !inputs.is_object())
      r.Fail(at + "/inputs", "expected an object of input ids and values");
    if (inputs.is_object())
      for (const auto& [id, value] : inputs.items()) {
        // Booleans, nulls, lists and objects are refused, since ValueText would otherwise pass
        // their JSON text on as a value.
        if (!value.is_string() && !value.is_number())
          r.Fail(at + "/inputs/" + id, "expected a value: a string or a number");
        words.push_back(id + "=" + ValueText(value));
      }
    const Json& output = r.Member(step, at, "output", false, "");
    if (!output.is_null())
      words.insert(words.end(), {"-o", r.Text(output, at + "/output", "an output path or @NAME")});
    const Json& options = r.Member(step, at, "options", false, "");
    if (!options.is_null() && !options.is_array())
      r.Fail(at + "/options", "expected a list of words, as [\"--type\", \"half\"]");
    if (options.is_array())
      for (size_t k = 0; k < options.size(); ++k) {
        const std::string word =
            r.Text(options[k], at + "/options/" + std::to_string(k), "a word (a string)");
        if (word == "--then" || word == "--graph" || word == "--save-graph")
          r.Fail(at + "/options/" + std::to_string(k),
                 "expected an option of the step, not " + word);
        words.push_back(word);
      }
    graph.steps.push_back(std::move(words));
  }
  return graph;
}

// The counterpart of ReadGraph: frames are written when not empty and views when they were given.
// Members keep the order of assignment, so the same steps give the same text. Values are written
// as strings, which ValueText reads back unchanged.
std::string GraphText(const std::vector<Step>& steps, const RunOptions& run) {
  Json doc = Json::object();
  if (!run.frames.empty()) doc["frames"] = run.frames;
  if (run.viewsGiven) doc["views"] = run.views;
  Json list = Json::array();
  for (const Step& s : steps) {
    Json step = Json::object();
    step["tool"] = s.options.tool;
    Json inputs = Json::object();
    for (const std::string& a : s.options.assignments) {
      // Splits at the first '=', so a value may contain more of them: "file=a=b.exr" becomes
      // "file" with "a=b.exr". Each assignment must contain one. An id given twice keeps its last
      // value.
      const auto eq = a.find('=');
      inputs[a.substr(0, eq)] = a.substr(eq + 1);
    }
    if (!inputs.empty()) step["inputs"] = std::move(inputs);
    if (!s.options.output.empty()) step["output"] = s.options.output;
    if (!s.words.empty()) step["options"] = s.words;
    list.push_back(std::move(step));
  }
  doc["steps"] = std::move(list);
  return doc.dump(2) + "\n";
}

// No result means that the value is not an in-memory name. In "@blur:rgb" the colon is at 5, so
// four characters from 1 give "blur". A lone "@" gives an empty name, not nullopt, which lets
// CheckNames refuse it as an output.
std::optional<std::string> MemoryName(const std::string& value) {
  if (value.empty() || value[0] != '@') return std::nullopt;
  return value.substr(
      1, value.find(':') == std::string::npos ? std::string::npos : value.find(':') - 1);
}

// "@blur:rgb" gives "rgb"; a value without a colon and one that ends in it both give the empty
// string.
std::string MemoryChannels(const std::string& value) {
  const auto colon = value.find(':');
  return colon == std::string::npos ? std::string() : value.substr(colon + 1);
}

// A step's inputs are checked before its own output is added to `made`, so a step cannot read the
// image it is about to make. Broken rules throw; names that are made but not used are returned as
// text for the caller.
std::vector<std::string> CheckNames(const std::vector<Step>& steps) {
  auto stepName = [&](size_t i) {
    return "step " + std::to_string(i + 1) + " (" + steps[i].options.tool + ")";
  };
  std::map<std::string, size_t> made;  // the step that makes each name
  std::set<std::string> used;
  for (size_t i = 0; i < steps.size(); ++i) {
    const RunOptions& o = steps[i].options;
    for (const std::string& a : o.assignments) {
      const auto eq = a.find('=');
      if (eq == std::string::npos) continue;  // refused with its reason when checked
      const std::optional<std::string> name = MemoryName(a.substr(eq + 1));
      if (!name) continue;
      if (!made.count(*name)) {
        // Chooses the wording of the refusal and nothing else. The search starts at `i` itself, so
        // a step that reads its own output is also told that the name is made later.
        bool later = false;
        for (size_t j = i; j < steps.size(); ++j)
          later = later || MemoryName(steps[j].options.output) == name;
        throw front::Refused(stepName(i) + ": \"" + a + "\": " + "no earlier step makes @" + *name +
                             (later ? " (it is made later: a step takes only what an earlier "
                                      "step's -o @NAME made)"
                                    : " (make it with -o @" + *name + " in an earlier step)"));
      }
      used.insert(*name);
    }
    const std::optional<std::string> out = MemoryName(o.output);
    if (!out) continue;
    // The empty test is needed because all_of is true of an empty range. The colon is looked for
    // in the whole output because MemoryName has cut it off: "@a:rgb" would otherwise pass as "a".
    // The unsigned char parameter keeps bytes above 127 valid for isalnum.
    const bool named = !out->empty() && o.output.find(':') == std::string::npos &&
                       std::all_of(out->begin(), out->end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '_' || c == '-';
                       });
    if (!named)
      throw front::Refused(stepName(i) + ": -o \"" + o.output +
                           "\": an in-memory output is @NAME, the name of letters, digits, _ "
                           "and -");
    if (const auto it = made.find(*out); it != made.end())
      throw front::Refused(stepName(i) + ": -o @" + *out + ": " + stepName(it->second) +
                           " makes it already; give each in-memory image its own name");
    // Stores the step's index, from which a later clash or an unused name can say which step made
    // it.
    made.emplace(*out, i);
    const std::vector<std::string>& w = steps[i].words;
    if (std::any_of(w.begin(), w.end(), [](const std::string& word) {
          return word == "--type" || word == "--compression" || word == "--preview";
        }))
      throw front::Refused(stepName(i) + ": -o @" + *out +
                           ": an in-memory image is kept as floats; --type, --compression and "
                           "--preview qualify a file output");
  }
  // The result follows the names in sorted order, as the map holds them, not the order of the
  // steps. An entry reads "step 1 (blur)'s @a".
  std::vector<std::string> unused;
  for (const auto& [name, step] : made)
    if (!used.count(name)) unused.push_back(stepName(step) + "'s @" + name);
  return unused;
}

}  // namespace kestrin::cli
