// Command-line parsing for fxhost: options, parameter values (with keys over
// time) and output file patterns. Separate from main so the tests can call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fxhost/images/image_files.h"
#include "fxhost/runtime/host.h"

namespace fxhost::cli {

// Exit codes, also listed by `fxhost --help` and in fxhost/README.md.
enum Exit : int {
  kExitOk = 0,
  kExitUsage = 1,        // bad command line, unknown parameter, value out of range
  kExitImage = 2,        // an input image cannot be read
  kExitLoad = 3,         // the plug-in cannot be loaded
  kExitPluginError = 4,  // the plug-in returned an error or threw
  kExitHostCheck = 5,    // the plug-in broke the host protocol (host-side checks)
  kExitWrite = 6,        // an output file cannot be written
  kExitInterrupt = 130,  // SIGINT (128 + 2)
  kExitTerminate = 143,  // SIGTERM (128 + 15)
};

struct RenderOptions {
  std::string plugin;
  std::string layer;
  std::vector<std::string> sets;  // "NAME=VALUE"
  Depth depth = Depth::k8;
  bool depth_given = false;  // --depth given; else the inputs and output choose it
  int first = 0, last = 0;
  int threads = 1;
  int frame_threads = 0;  // render threads for frames and bands; 0: the machine's cores
  std::string raw;
  std::string out;
  bool time = false;
  std::vector<Fault> faults;
  std::vector<std::string> env;            // "NAME=VALUE": the effect's environment (--env)
  AlphaMode alpha = AlphaMode::kAsStored;  // what input files are taken to hold
  // --fps as a reduced fraction: frame F is time F × fps_den at time scale
  // fps_num (30000/1001: time step 1001, time scale 30000).
  std::uint32_t fps_num = 24, fps_den = 1;
  bool dry_run = false;                 // list the frames and their files; render and write nothing
  bool skip_existing = false;           // frames whose outputs exist are not rendered
  bool quiet = false;                   // no progress, no summary
  bool reopen = false;                  // the instance saved and opened again first
  bool linear = false;                  // --linear: render in linear light
  bool exr_half = false;                // EXR outputs as half floats
  std::string compression;              // --compression as given (checked per format)
  int quality = 0;                      // --quality (JPEG), 0: not given
  int fail_write = 0;                   // for tests: the Nth output file write fails
  std::uint64_t max_memory = 0;         // bytes the run may use (0: no limit)
  std::optional<PF_LRect> region;       // --region L,T,R,B
  Protocol protocol = Protocol::kAuto;  // --protocol smart|legacy
  int downsample = 1;                   // --downsample: a preview at 1/N resolution
};

// The depth the output's format is chosen for: the render's, except with
// --linear, whose 8-bit outputs are encoded from any depth.
inline Depth WrittenDepth(const RenderOptions& o) { return o.linear ? Depth::k8 : o.depth; }

// What a command line asks for.
struct Command {
  enum Kind {
    kUsage,    // no arguments: the usage on stderr, exit kExitUsage
    kHelp,     // --help: the text on stdout
    kVersion,  // --version
    kInfo,     // info PLUGIN: options.plugin, options.env and options.faults
    kRender,   // render PLUGIN ...: options (max_memory 0 when not given)
  };
  Kind kind = kUsage;
  std::string text;  // kUsage, kHelp: what to print
  RenderOptions options;
};

// The command, or (error non-empty) the exit code and the one-line message
// of a usage error. Options are checked here; files, plug-ins and controls
// when the command runs.
struct ParsedCommandLine {
  Command command;
  int exit = kExitOk;
  std::string error;
};
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The whole usage text, exit codes included.
std::string Usage();

// One raw key as written on the command line: VALUE, VALUE@FRAME or
// VALUE@FRAME:hold (the value holds until the next key).
struct RawKey {
  std::string value;
  double frame = 0;
  bool hold = false;
};
// Splits "1@0,50@24" into keys. A value without any @FRAME is one constant
// key, commas and all (so image paths may contain commas).
std::vector<RawKey> SplitKeys(const std::string& text);
// As SplitKeys, but a value that has keys (some piece is VALUE@FRAME, or
// any "@" at all when `numeric`) must be keys throughout: a piece whose
// frame is not a whole number is an error naming that piece and its frame.
bool ParseKeys(const std::string& text, bool numeric, std::vector<RawKey>* keys,
               std::string* error);

// Parses a file pattern: "out.png" (no frame number), one printf-style
// integer conversion %d / %Nd / %0Nd ("%%" is a percent sign), or one run
// of two or more '#' (out_####.png: the frame number zero-padded to as many
// digits; a single '#' is part of the name). Returns false and sets *error
// on a malformed pattern or one with more than one frame number.
bool ParsePattern(const std::string& pattern, bool* has_number, std::string* error);
std::string ExpandPattern(const std::string& pattern, int frame);

// Splits "--name=value" into "--name" and "value"; false for anything else.
bool SplitOption(const std::string& arg, std::string* name, std::string* value);

// A frame rate: a whole number ("24"), a fraction ("30000/1001") or a
// decimal ("12.5"), above 0 and at most 1000, as a reduced fraction. A
// decimal with two or more places that N × 1000/1001 rounds to, for a whole
// N, is that rate ("29.97", "23.976", "23.98", "59.94": the NTSC rates);
// another decimal is exact ("12.5" is 25/2).
bool ParseFps(const std::string& text, std::uint32_t* num, std::uint32_t* den, std::string* error);

// "A-B" or "A"; frames are non-negative and A <= B.
bool ParseFrames(const std::string& text, int* first, int* last);

// A size in bytes: "4096", "512M", "8G", "1.5G" (K, M, G, T: powers of 1024;
// a trailing "B" or "iB" is allowed). Zero and negative sizes are refused.
bool ParseBytes(const std::string& text, std::uint64_t* bytes);
// "L,T,R,B": a rectangle in layer coordinates, L < R and T < B.
bool ParseRegion(const std::string& text, PF_LRect* region, std::string* error);

// --downsample's value: a whole number from 1 to 16, or half, third or
// quarter (2, 3, 4).
bool ParseDownsample(const std::string& text, int* n, std::string* error);

// "smart" or "legacy".
bool ParseProtocol(const std::string& text, Protocol* protocol, std::string* error);

// "CALLBACK:N[:ERROR]" (ERROR defaults to PF_Err_BAD_CALLBACK_PARAM).
bool ParseFault(const std::string& text, Fault* fault, std::string* error);

}  // namespace fxhost::cli
