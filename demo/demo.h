// `kestrin demo [DIR]`: renders the demo scene, runs all seventeen tools on it with settings
// that show what each does, writes every pass and output as EXR into DIR and a contact sheet
// of the outputs, each labelled with its tool, as DIR/contact_sheet.png. Prints, per tool,
// the `kestrin run` command that makes the same output from the written passes.
#pragma once

#include <string>

namespace kestrin::cli {

int Demo(const std::string& dir, int width, int height, int threads);

}  // namespace kestrin::cli
