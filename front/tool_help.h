// What each tool and each of its inputs does, in words, for every front end: `kestrin list`,
// `kestrin info`, `kestrin run TOOL --help`, the manual page, Python's info() and docstrings, and
// the OpenFX effects' descriptions and parameter hints. One table keyed by registry id, beside
// the tool notes; the tools' own declarations stay as the host reads them.
//
// The table also holds the other spellings an input or button answers to on the command line and
// in Python (the declared id stays the one written and shown first), and the slips a front end
// forgives: input ids in any case where one input answers, and the OpenFX script names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/front.h"

namespace kestrin::front {

struct InputHelp {
  std::string_view input;  // the declared id
  std::string_view text;   // one line: what it means, its unit, a typical range
};

// Another spelling of a declared input id or button text ("MaxLength" for "MaxLenght").
struct Alias {
  std::string_view alias, declared;
};

struct ToolHelp {
  std::string_view registryId;
  std::string_view summary;  // one line, as `kestrin list` shows it
  std::string_view about;    // a paragraph: from which passes, a typical setting, what sets the
                             // strength or size, the units
  // ID=VALUE words that run the tool on the passes `kestrin demo` writes into demo/.
  std::vector<std::string_view> example;
  std::vector<InputHelp> inputs;  // every input but the headings, in declaration order
  std::vector<Alias> inputAliases, buttonAliases;
};

// Every row, in catalogue order.
const std::vector<ToolHelp>& AllToolHelp();
// A tool's row by registry id; a tool of none gets an empty one.
const ToolHelp& HelpOf(std::string_view registryId);
// One input's line; "" when it has none (headings).
std::string_view InputHelpOf(std::string_view registryId, std::string_view input);
// The command that runs a tool on the demo's passes: "kestrin run ZRemapper ... -o out.exr".
std::string ExampleCommand(std::string_view registryId);

// The other spellings an input answers to.
std::vector<std::string> AliasesOf(std::string_view registryId, std::string_view input);
// The other spellings of a multi-button's buttons: (alias, declared button text).
std::vector<std::pair<std::string, std::string>> ButtonAliasesOf(std::string_view registryId,
                                                                 const InputInfo& in);
// A tool as `kestrin info TOOL --describe`, `kestrin run TOOL --help` and Python's describe()
// show it: the summary, what it does, each input with its declaration and line, the example.
std::string HelpText(const host::Registry& reg);

// Whether an input can be given a value: not a heading, not a figure the tool shows.
bool IsSettable(const InputInfo& in);

// The name an OpenFX host knows an input by: letters, digits and '_' kept, every other
// character '_', a leading digit prefixed with '_'.
std::string ScriptName(std::string_view id);

// The candidate closest to `word` by edit distance, letters compared in any case, when it is
// near enough to be the word meant; "" otherwise.
std::string ClosestMatch(std::string_view word, const std::vector<std::string>& candidates);
// " (did you mean \"X\"?)" for the closest match, or "".
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates);

// The declared input an id given by a user names: the id itself, an alias, the OpenFX script
// name, or the id in another case where only one input answers. Refused otherwise, naming the
// settable inputs and the closest of them.
const InputInfo& FindInput(const Tool& tool, std::string_view id);
// The declared button text an alias given for a multi-button stands for ("Divide" for
// "Devide"); any other text as given, for the front API to take or refuse.
std::string DeclaredButton(std::string_view registryId, const InputInfo& in, std::string_view text);
// A tool by id name or registry id, as front::FindTool finds it, or by an alias of its id
// name; Refused with the tools named and the closest of them.
const host::Registry& FindToolOrSuggest(std::string_view id);
// Sets a value given as text through the front API, with the id and button resolved as above
// and a refused button text answered with the closest button.
void SetTextResolved(Tool& tool, std::string_view id, std::string_view text);

}  // namespace kestrin::front
