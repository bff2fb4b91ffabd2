// The subcommands of `kestrin`. Each returns the process's exit code (exit_codes.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "files/image_file.h"
#include "files/temporaries.h"
#include "front/windows.h"

namespace kestrin::cli {

// The image files the command reads and writes.
using files::CheckInputFile;
using files::CheckWritable;
using files::CheckWriteOptions;
using files::CompressionNamed;
using files::DefaultMemoryBound;
using files::DefaultMemoryBoundSource;
using files::ExrCompression;
using files::FileError;
using files::FileImage;
using files::FilePathOf;
using files::FileRecord;
using files::FormatBytes;
using files::ImageFootprint;
using files::LayerSummary;
using files::LowerCase;
using files::MeasureImage;
using files::OiioLabel;
using files::OutputType;
using files::PassSpace;
using files::PassSpaceNamed;
using files::ReadImage;
using files::ReadLayout;
using files::ReadLimits;
using files::ReadOptions;
using files::StagedFile;
using files::StageImage;
using files::StoresHalf;
using files::Summarise;
using files::TemporaryFiles;
using files::WhyIncomplete;
using files::WriteDisplayPicture;
using files::WriteError;
using files::WriteImage;
using files::WriteOptions;
using files::WriteTarget;

struct RunOptions {
  std::string tool;
  std::vector<std::string> assignments;  // "ID=VALUE", ids as declared, blanks included
  std::string output;                    // empty: nothing is written
  OutputType type = OutputType::Same;
  std::optional<ExrCompression> compression;  // EXR outputs; the main input's when not given
  int threads = 0;
  ReadLimits limits;
  // The memory the run may take at once, over all frames in flight (0: the default bound).
  long long maxMemory = 0;
  // How image inputs are read, by input id: code values as they are; a file's colour space;
  // "ID=normals" or "ID=positions" into camera space, through the file's worldToCamera matrix
  // or `worldToCamera` (16 numbers, row vectors as OpenEXR keeps it).
  std::vector<std::string> raw;
  std::vector<std::string> colorspaces;  // "ID=NAME"
  std::vector<std::string> camera;       // "ID=normals" or "ID=positions"
  std::string worldToCamera;
  // The colour space integer-coded outputs and previews are encoded to (default sRGB).
  std::string outputColorspace;
  // Sequences: frame ranges, the part of them this task runs, frames at once.
  std::string frames;
  std::string chunk;  // "K/N"
  int jobs = 0;       // 0: up to four frames at once, fewer on machines with fewer cores
  bool skipExisting = false;
  bool verifyExisting = false;  // --skip-existing, decoding each existing output first
  bool keepGoing = false;       // every frame is tried; the failures are listed at the end
  // Hosts that run no writer of these outputs any more: temporaries they left are removed.
  std::vector<std::string> goneHosts;
  bool strict = false;  // inputs in different frames or pixel aspects are refused
  // The window the tool works in, over its own rule (front/windows.h).
  std::optional<front::WindowRule> window;
  bool noMetadata = false;  // the output carries none of the main input's header attributes
  bool quiet = false;
  // Outputs synced to disk before they are renamed into place ("disk"), or left to the system
  // ("none": scratch outputs, which a power loss may leave cut short under their own names).
  std::string sync = "disk";
  std::string views = "left,right";  // what %V and %v stand for
  bool viewsGiven = false;
  bool parts = false;  // multi-layer and multi-view outputs: one part per view and layer
  // Pictures and figures of the output.
  std::string preview;  // an 8-bit picture of the output's colour, opaque
  double exposure = 0.0;
  bool previewAlpha = false;  // the picture shows alpha as grey instead
  bool stats = false;
  bool json = false;     // figures and --stats as one JSON object a frame (cli/describe.h)
  bool verbose = false;  // what was read and written, on stderr
  // The command line as given, for the line that resumes an interrupted sequence.
  std::vector<std::string> words;
  // A graph file to run (--graph), and where to save the graph this run means (--save-graph).
  std::string graph, saveGraph;
};

// Refuses a worker thread count above host::MaxThreads.
void CheckThreads(int threads);

// Frames run at once when --jobs is not given, on a machine with `cores` usable cores.
int DefaultJobs(int cores);

int List();
int Info(const std::string& tool);
int Layers(const std::string& file);
int Run(const RunOptions& options);
// A run of several steps (graph.h): the per-run options in `run`, each step's own in `steps`.
struct Step;
int Run(const RunOptions& run, const std::vector<Step>& steps);

// The memory the largest frame of `options` takes at its peak (bytes), from its inputs' headers
// as the run bounds its frames at once; inputs that cannot be read yet count for nothing.
long long PeakFrameBytes(const RunOptions& options);

}  // namespace kestrin::cli
