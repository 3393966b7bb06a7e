/*
 * Turns fxhost's arguments into a ParsedCommandLine: the first argument picks info or render (or
 * help, version or the usage text), and each later argument is looked up in that command's option
 * tables. Each table entry carries its help lines and a parse function that writes into
 * RenderOptions, so the same tables drive both parsing and the help text OptionsHelp builds. The
 * value parsers (frame ranges, rates, sizes, regions, downsample factors, faults, keys, file
 * patterns) are also exported for use elsewhere, and ExpandPattern relies on a pattern
 * ParsePattern has accepted. After the options, render is checked for --layer, --out and a last
 * frame whose time fits in 32 bits.
 */
#include "fxhost/cli/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string_view>

namespace fxhost::cli {
namespace {

// Wraps a value in double quotes for error messages; nothing inside it is escaped.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Accepts only a base-10 number that fills the string; strtoll skips leading whitespace and takes
// a sign, so " -5" parses but "5 " and "5x" do not. *out is untouched on failure.
bool ParseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno only on overflow, so a stale errno left by an earlier call would otherwise
  // make a valid number fail.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || end == s.c_str()) return false;
  *out = v;
  return true;
}

// A whole number in [lo, hi] for option `name`.
bool ParseWhole(const std::string& v, const char* name, int lo, int hi, int* out,
                std::string* error) {
  // There is no errno check: on overflow strtol saturates to LONG_MAX or LONG_MIN, which lie
  // outside the 1..256 bounds passed here, so such a value is still rejected.
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < lo || n > hi) {
    *error = std::string(name) + " must be between " + std::to_string(lo) + " and " +
             std::to_string(hi) + " (got " + Quote(v) + ")";
    return false;
  }
  *out = int(n);
  return true;
}

// One option of a command: its name, the value it takes as the help shows
// it (null for a flag), its help lines and how its value is stored.
struct Option {
  // Matched exactly, leading "--" included, by FindOption.
  const char* name;
  const char* value;
  const char* help;  // lines separated by '\n'
  // Stores the value ("" for a flag); false with *error on a bad value.
  bool (*parse)(const std::string& v, RenderOptions* o, std::string* error);
};

// Appends, so repeated --fail options add up in order; on a bad value o is left unchanged.
bool ParseHostFault(const std::string& v, RenderOptions* o, std::string* error) {
  Fault f;
  if (!ParseFault(v, &f, error)) return false;
  o->faults.push_back(f);
  return true;
}

// --env NAME=VALUE, for every command: the effect loads with it.
bool ParseEnv(const std::string& v, RenderOptions* o, std::string* error) {
  // The split is at the first '=', so VALUE may itself contain '='. NAME must be non-empty, while
  // VALUE may be empty.
  const std::size_t eq = v.find('=');
  if (eq == std::string::npos || eq == 0)
    return (*error = "--env must be NAME=VALUE (got " + Quote(v) + ")", false);
  // The whole "NAME=VALUE" text is kept unsplit, and repeats are appended in command-line order.
  o->env.push_back(v);
  return true;
}

// Shared by the info and render tables, so both commands parse and describe --env the same way.
constexpr Option kEnvOption = {"--env", "NAME=VALUE",
                               "set an environment variable for the effect before it\n"
                               "loads (an empty VALUE removes it); may be repeated",
                               ParseEnv};

// InfoHelp prints all of these under the testing heading. This --fail goes straight to
// ParseHostFault, so the write:N form is render-only.
constexpr Option kInfoOptions[] = {
    kEnvOption,
    {"--fail", "CALLBACK:N[:ERROR|crash]",
     "make the Nth call of a host callback fail with\nERROR (default 516) or fault inside fxhost",
     ParseHostFault},
};

constexpr const char* kInfoIntro =
    R"(  fxhost info PLUGIN

PLUGIN is a Linux .so (its PiPL in the .rsrc file beside it), a Windows .aex
or a macOS .plugin bundle (on the platform that can load it). A name without
a directory is the file in the current directory; no library path is searched.

info shows the PiPL (name, category, match name, version, flags) and the
controls as a host lists them, and how render asks for previews
(--downsample).
)";

// Help lists these in table order. Each lambda captures nothing and so converts to Option::parse;
// those that cannot fail ignore the error pointer.
constexpr Option kRenderOptions[] = {
    {"--layer", "IN.png", "the effect's own layer (may be a frame pattern)",
     [](const std::string& v, RenderOptions* o, std::string*) {
       o->layer = v;
       return true;
     }},
    {"--set", "\"NAME=VALUE\"",
     "sets a control by its name as `info` shows it (case\n"
     "aside), or by its number there: \"#4=VALUE\" (a name\n"
     "several controls share must be given by number);\n"
     "layer controls take an image path or frame pattern\n"
     "(empty: no layer).\n"
     "Animated: \"VALUE@FRAME,VALUE@FRAME,...\": sliders\n"
     "interpolate linearly (integer sliders rounded, halves\n"
     "away from zero); a key written VALUE@FRAME:hold holds\n"
     "its value until the next key; layers, popups and\n"
     "checkboxes always hold",
     [](const std::string& v, RenderOptions* o, std::string*) {
       o->sets.push_back(v);
       return true;
     }},
    {"--depth", "8|16|32",
     "bits per channel of the render (32 is float). Default:\n"
     "32 when an input is a float file or the output is EXR,\n"
     "else 16 when an input has 16 bits, else 8",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // Marks the depth as given on the command line, as opposed to the defaults the help
       // describes.
       o->depth_given = true;
       if (v == "8")
         o->depth = Depth::k8;
       else if (v == "16")
         o->depth = Depth::k16;
       else if (v == "32")
         o->depth = Depth::kFloat;
       else
         return (*error = "--depth must be 8, 16 or 32 (got " + Quote(v) + ")", false);
       return true;
     }},
    {"--frames", "A-B",
     "frames to render (default 0); more than one frame needs\n"
     "an output pattern with a frame number, like out_%04d.png\n"
     "or out_####.png",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // ParseFrames also accepts a single frame "N", which is read as N-N.
       if (ParseFrames(v, &o->first, &o->last)) return true;
       *error = "--frames must be A-B with 0 <= A <= B (got " + Quote(v) + ")";
       return false;
     }},
    {"--fps", "RATE",
     "frames per second (default 24): a whole number, a\n"
     "fraction (30000/1001) or a decimal (29.97, 23.976 and\n"
     "59.94 are the NTSC rates 30000/1001, 24000/1001 and\n"
     "60000/1001)",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       return ParseFps(v, &o->fps_num, &o->fps_den, error);
     }},
    {"--threads", "N",
     "render N frames at once (default 1); at most N frames\n"
     "are in memory",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // A value such as "4x", "0" or "300" fails with a message naming the 1..256 range.
       return ParseWhole(v, "--threads", 1, 256, &o->threads, error);
     }},
    {"--frame-threads", "N",
     "threads that render at once, frames and the bands an\n"
     "effect hands to iterate_generic together (default:\n"
     "the machine's cores)",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       return ParseWhole(v, "--frame-threads", 1, 256, &o->frame_threads, error);
     }},
    {"--out", "OUT.png",
     "the output: PNG and TIFF 8-bit from 8-bit renders, else\n"
     "16-bit (float clamped); EXR unclamped, premultiplied;\n"
     "JPEG 8-bit renders only, without alpha",
     [](const std::string& v, RenderOptions* o, std::string*) {
       o->out = v;
       return true;
     }},
    {"--exr", "half|float", "EXR channel type (default float: every value exact)",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       if (v != "half" && v != "float")
         return (*error = "--exr must be half or float (got " + Quote(v) + ")", false);
       // Only "half" or "float" reach here, so anything but "half" means float channels.
       o->exr_half = v == "half";
       return true;
     }},
    {"--compression", "LEVEL|METHOD",
     "how the output is compressed: PNG zlib level 0..9\n"
     "(default 4); EXR none, zip (default), zips, piz, dwaa,\n"
     "dwab; TIFF none, lzw, zip (default)",
     [](const std::string& v, RenderOptions* o, std::string*) {
       o->compression = v;
       return true;
     }},
    {"--quality", "N", "JPEG quality 1..100 (default 95; chroma at full\nresolution, 4:4:4)",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // Uses the same strtol bounds check as ParseWhole, but with its own message; a value beyond
       // the range of long saturates and fails the 1..100 test.
       char* end = nullptr;
       const long q = std::strtol(v.c_str(), &end, 10);
       if (v.empty() || *end != '\0' || q < 1 || q > 100)
         return (*error = "--quality must be a whole number from 1 to 100 (got " + Quote(v) + ")",
                 false);
       o->quality = int(q);
       return true;
     }},
    {"--alpha", "straight|premultiplied",
     "what input files hold, instead of what their format\n"
     "says (EXR: premultiplied; PNG: straight; TIFF: its tag)",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       if (v == "straight")
         o->alpha = AlphaMode::kStraight;
       else if (v == "premultiplied")
         o->alpha = AlphaMode::kPremultiplied;
       else
         return (*error = "--alpha must be straight or premultiplied (got " + Quote(v) + ")",
                 false);
       return true;
     }},
    {"--linear", nullptr,
     "render in linear light: 8- and 16-bit files are taken\n"
     "as sRGB-encoded, decoded on reading and encoded again\n"
     "on writing (labelled sRGB); float files are taken as\n"
     "linear, EXR written linear (labelled so). Renders in\n"
     "float unless --depth says otherwise",
     [](const std::string&, RenderOptions* o, std::string*) { return o->linear = true; }},
    {"--raw", "OUT.bin",
     "also write the output pixels exactly as the world holds\n"
     "them: channels alpha, red, green, blue, rows packed,\n"
     "1, 2 or 4 bytes per channel, this machine's byte order",
     [](const std::string& v, RenderOptions* o, std::string*) {
       o->raw = v;
       return true;
     }},
    {"--dry-run", nullptr,
     "list the frames, each with its time and the files it\n"
     "would read and write, after the checks a render makes\n"
     "before its first frame; render and write nothing",
     [](const std::string&, RenderOptions* o, std::string*) { return o->dry_run = true; }},
    {"--skip-existing", nullptr, "leave frames whose outputs exist (resumes a sequence)",
     [](const std::string&, RenderOptions* o, std::string*) { return o->skip_existing = true; }},
    {"--max-memory", "SIZE",
     "the most memory the run may use (4G, 512M; default:\n"
     "half of this machine's memory): an image or a run\n"
     "that needs more is refused before rendering",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // The value is parsed by ParseBytes; for example "512M" stores 536870912.
       if (ParseBytes(v, &o->max_memory)) return true;
       *error = "--max-memory must be a size like 4G, 512M or 1000000 (got " + Quote(v) + ")";
       return false;
     }},
    {"--quiet", nullptr, "no progress and no summary line",
     [](const std::string&, RenderOptions* o, std::string*) { return o->quiet = true; }},
    {"--region", "L,T,R,B",
     "request only this rectangle of the layer (layer\n"
     "pixels, right and bottom exclusive), as a host does\n"
     "for a zoomed or cropped view; the output is the\n"
     "rectangle the effect returns (the region within\n"
     "the layer)",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // o->region is assigned only after the text parses and is non-empty.
       PF_LRect region;
       if (!ParseRegion(v, &region, error)) return false;
       o->region = region;
       return true;
     }},
    {"--downsample", "N|half|third|quarter",
     "render a preview at 1/N resolution (N from 1 to 16),\n"
     "as a host does at reduced resolution: every layer\n"
     "lent (the effect's own and every layer control) is\n"
     "reduced by N with an alpha-weighted box filter (a W x\n"
     "H layer becomes ceil(W/N) x ceil(H/N)), the effect is\n"
     "told downsample_x/y = 1/N and the layer's full size\n"
     "in in_data->width/height, and the reduced picture is\n"
     "written. --region is then in reduced pixels",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       return ParseDownsample(v, &o->downsample, error);
     }},
    {"--time", nullptr,
     "print each frame's render time (and the host's part of\n"
     "it) and writing time on stderr",
     [](const std::string&, RenderOptions* o, std::string*) { return o->time = true; }},
};

// Options for testing effects: how a host other than After Effects asks,
// a project reopened, the effect's environment, failures on purpose.
constexpr Option kRenderTestOptions[] = {
    {"--protocol", "smart|legacy",
     "smart: SMART_PRE_RENDER and SMART_RENDER, as After\n"
     "Effects does; legacy: FRAME_SETUP, RENDER and\n"
     "FRAME_SETDOWN, as hosts without smart rendering do\n"
     "(whole layers only). Default: smart when the effect\n"
     "declares smart rendering, else legacy",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       return ParseProtocol(v, &o->protocol, error);
     }},
    {"--reopen", nullptr,
     "before rendering, save the effect's instance and open\n"
     "it again, as a host does with a project: its sequence\n"
     "data flattened (when the effect asks for that), kept\n"
     "as bytes, and handed back with SEQUENCE_RESETUP",
     [](const std::string&, RenderOptions* o, std::string*) { return o->reopen = true; }},
    kEnvOption,
    {"--fail", "CALLBACK:N[:ERROR|crash] | write:N",
     "make the Nth call of a host callback fail with\n"
     "ERROR (default 516) or fault inside fxhost, or the\nNth file write fail",
     [](const std::string& v, RenderOptions* o, std::string* error) {
       // rfind at position 0 is a prefix test: only text starting "write:" is a write fault, and
       // anything else must be CALLBACK:N[:ERROR|crash].
       if (v.rfind("write:", 0) != 0) return ParseHostFault(v, o, error);
       char* end = nullptr;
       // Skips the six characters of "write:". An empty N leaves n at 0, which then fails the n <
       // 1 test.
       const long n = std::strtol(v.c_str() + 6, &end, 10);
       if (*end != '\0' || n < 1)
         return (*error = "--fail " + Quote(v) + ": N must be a positive write number", false);
       o->fail_write = int(n);
       return true;
     }},
};

// Usage lines are indented two spaces, to match the "  --option" heads that OptionsHelp writes.
constexpr const char* kRenderIntro =
    R"(  fxhost render PLUGIN --layer IN.png --out OUT.png [options]

render renders the effect applied to IN.png. Options take their value as
the next argument or after "=" (--frames=0-47). Image files are read and
written by their extension: .png and, in the Linux build, .exr, .tif/.tiff,
.jpg/.jpeg. A file name with a frame number (bg_%04d.png) is a sequence,
read or written per frame.
)";

constexpr const char* kRenderOutro =
    R"(
Each file is written under a temporary name and renamed into place when
whole (a device or named pipe, like /dev/null or /dev/stdout on a pipe, is
written in place). --out, --raw and the inputs must be different files. A failure stops the run and keeps the frames finished before it;
SIGINT/SIGTERM stop the run (exit 130/143): files being written get about a
second to finish and are kept, the rest is dropped with its temporary files;
a second signal stops at once.
)";

// The help lines of a table: the option and its value, then its help from
// column 25 (on the next line when the option is too long).
std::string OptionsHelp(std::span<const Option> table) {
  // Help text starts after 24 columns. For example, "  --fps RATE" (12 chars) is padded with 12
  // spaces. A head needs at least one space after it, so a head of 23 or more characters, like the
  // --alpha one, puts its help on the next line.
  constexpr std::size_t kColumn = 24;
  std::string text;
  for (const Option& opt : table) {
    std::string head =
        std::string("  ") + opt.name + (opt.value ? std::string(" ") + opt.value : "");
    text += head.size() + 1 < kColumn ? head + std::string(kColumn - head.size(), ' ')
                                      : head + "\n" + std::string(kColumn, ' ');
    // After each '\n' in the help, the next line is indented to the same column, so multi-line
    // help stays aligned.
    for (const char* c = opt.help; *c; ++c) {
      text += *c;
      if (*c == '\n') text += std::string(kColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

constexpr const char* kTestingHeading = "\noptions for testing effects:\n";

// The parentheses matter: two const char* cannot be added, so the heading is first joined to the
// std::string that OptionsHelp returns.
std::string InfoHelp() { return kInfoIntro + (kTestingHeading + OptionsHelp(kInfoOptions)); }
// The order is: intro, general options, options for testing effects, then the outro on file
// writing and signals.
std::string RenderHelp() {
  return kRenderIntro + ("\noptions:\n" + OptionsHelp(kRenderOptions)) + kTestingHeading +
         OptionsHelp(kRenderTestOptions) + kRenderOutro;
}

// The option `name` of a command (info or render), from its options or its
// options for testing; null when it has none of that name.
const Option* FindOption(bool info, const std::string& name) {
  // info looks only in its own table; render looks in both of its tables, general first. The
  // pointer returned points into static constexpr arrays, so it stays valid.
  const std::span<const Option> info_tables[] = {kInfoOptions};
  const std::span<const Option> render_tables[] = {kRenderOptions, kRenderTestOptions};
  for (std::span<const Option> table :
       info ? std::span<const std::span<const Option>>(info_tables)
            : std::span<const std::span<const Option>>(render_tables))
    for (const Option& opt : table)
      if (name == opt.name) return &opt;
  return nullptr;
}

// Appended to the full usage and to each command's --help.
constexpr const char* kExitCodes =
    R"(exit codes:
  0  success
  1  bad command line: unknown option or control, value out of range,
     an output format this build cannot write, an output that is an input,
     a run needing more memory than --max-memory, ...
  2  an input image cannot be read (a sequence names the frame)
  3  the plug-in cannot be loaded (missing, not a regular file, not a
     module for this platform or cut short, no PiPL, not an effect, no entry
     point or one not defined in the plug-in), or crashed while loading
  4  the plug-in returned an error, threw or crashed during set-up or
     rendering
  5  the plug-in broke the host protocol (unbalanced checkouts, wrong
     effect_ref, index out of range, writes outside a world, ...)
  6  an output file cannot be written
  130, 143  interrupted by SIGINT, SIGTERM
)";

}  // namespace

// Shows both commands' help and then the exit codes; ParseCommandLine returns it for no arguments
// and for help.
std::string Usage() { return "usage:\n" + InfoHelp() + "\n" + RenderHelp() + "\n" + kExitCodes; }

namespace {

// A key's frame as written after its "@": a whole number, optionally
// followed by ":hold" (the value holds until the next key).
bool ParseKeyFrame(const std::string& text, long long* frame, bool* hold) {
  // ":hold" counts only when something comes before it. "12:hold" gives 12 with hold, "12" gives
  // 12 without, and a bare ":hold" is passed whole to ParseInt and fails.
  constexpr std::string_view kHold = ":hold";
  std::string_view number = text;
  *hold = number.size() > kHold.size() && number.ends_with(kHold);
  if (*hold) number.remove_suffix(kHold.size());
  return ParseInt(std::string(number), frame);
}

}  // namespace

// Splits at commas and takes each piece's frame after its last '@', so "1@0,5@10" gives ("1", 0)
// and ("5", 10), and "x@y@3" gives value "x@y". If any piece lacks a valid frame, the whole text
// becomes one key at frame 0: "a,b" stays "a,b", and "" gives one empty key.
std::vector<RawKey> SplitKeys(const std::string& text) {
  std::vector<RawKey> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string piece =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t at = piece.rfind('@');
    long long frame = 0;
    bool hold = false;
    if (at == std::string::npos || !ParseKeyFrame(piece.substr(at + 1), &frame, &hold))
      return {RawKey{text, 0}};
    keys.push_back(RawKey{piece.substr(0, at), double(frame), hold});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return keys;
}

// Decides first whether the text is keyed at all, and then holds every piece to VALUE@FRAME. For
// non-numeric controls, "a,b" stays one value; for numeric ones, "0.5@0,1" is an error because "1"
// has no frame.
bool ParseKeys(const std::string& text, bool numeric, std::vector<RawKey>* keys,
               std::string* error) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // For a numeric control, any '@' makes the text keyed, so a malformed frame such as "1@x" is
  // reported rather than taken as the value.
  bool keyed = numeric && text.find('@') != std::string::npos;
  for (const std::string& piece : pieces) {
    long long frame = 0;
    bool hold = false;
    const std::size_t at = piece.rfind('@');
    // For any control, one piece with a well-formed VALUE@FRAME makes the whole text keyed.
    if (at != std::string::npos && ParseKeyFrame(piece.substr(at + 1), &frame, &hold)) keyed = true;
  }
  // On a later failure *keys keeps the keys parsed before the bad piece.
  keys->clear();
  if (!keyed) {
    keys->push_back(RawKey{text, 0});
    return true;
  }
  for (const std::string& piece : pieces) {
    long long frame = 0;
    const std::size_t at = piece.rfind('@');
    if (at == std::string::npos) {
      *error = "key \"" + piece + "\" has no frame: write VALUE@FRAME";
      return false;
    }
    const std::string f = piece.substr(at + 1);
    bool hold = false;
    if (!ParseKeyFrame(f, &frame, &hold)) {
      *error = "key \"" + piece + "\": frame \"" + f +
               "\" is not a whole frame number (FRAME or FRAME:hold)";
      return false;
    }
    keys->push_back(RawKey{piece.substr(0, at), double(frame), hold});
  }
  return true;
}

// Only "--name=value" is split, at the first '=', so the value may contain '=' or be empty
// ("--out=" gives ""). "-x=1" and "--=x" return false with name and value untouched, and the
// caller then treats the argument whole.
bool SplitOption(const std::string& arg, std::string* name, std::string* value) {
  if (arg.size() < 3 || arg[0] != '-' || arg[1] != '-') return false;
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 2) return false;
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

namespace {
// The length of the run of '#' starting at i: a frame number when 2 or more.
std::size_t HashRun(const std::string& pattern, std::size_t i) {
  std::size_t n = 0;
  while (i + n < pattern.size() && pattern[i + n] == '#') ++n;
  return n;
}
}  // namespace

// Counts frame numbers: each run of two or more '#', and each %d. A single '#' is literal and "%%"
// is a literal percent. Between % and d at most three digits may come, the zero flag included, so
// "%04d" passes and "%0004d" fails. *has_number is set only on success.
bool ParsePattern(const std::string& pattern, bool* has_number, std::string* error) {
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (const std::size_t run = HashRun(pattern, i); run > 0) {
      // The bool adds 1 for a run of 2 or more, and 0 for a lone '#'.
      conversions += run >= 2;
      i += run - 1;
      continue;
    }
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern.size() && j - i <= 3 && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j >= pattern.size() || pattern[j] != 'd') {
      *error = "file pattern \"" + pattern + "\": only %d, %Nd or %0Nd may follow a %";
      return false;
    }
    ++conversions;
    i = j;
  }
  // No frame number is allowed (has_number false); two or more, such as "a_##_%d", is an error.
  if (conversions > 1) {
    *error = "file pattern \"" + pattern + "\" has more than one frame number";
    return false;
  }
  *has_number = conversions == 1;
  return true;
}

// Frame 7 turns "out_####.png" into "out_0007.png" and "%4d" into "   7". Longer numbers are not
// cut, so 12345 with "####" gives "12345"; "%%" becomes "%".
std::string ExpandPattern(const std::string& pattern, int frame) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (const std::size_t run = HashRun(pattern, i); run >= 2) {
      std::string digits = std::to_string(frame);
      if (digits.size() < run) digits.insert(0, run - digits.size(), '0');
      out += digits;
      i += run - 1;
      continue;
    }
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[0][width]d, validated by ParsePattern.
    std::size_t j = i + 1;
    const bool zero = j < pattern.size() && pattern[j] == '0';
    std::size_t width = 0;
    // There is no bound check here: the loop relies on ParsePattern having found a 'd'. A leading
    // '0' adds nothing to the width.
    for (; pattern[j] != 'd'; ++j) width = width * 10 + std::size_t(pattern[j] - '0');
    std::string digits = std::to_string(frame);
    if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
    out += digits;
    i = j;
  }
  return out;
}

// The error is set first so that every early false return carries it, and it is cleared on
// success. The accepted forms are "A/B", "W.F" and "N". Each number has at most 9 digits, so
// stoull cannot overflow and the products below fit in 64 bits.
bool ParseFps(const std::string& text, std::uint32_t* num, std::uint32_t* den, std::string* error) {
  *error =
      "--fps must be a rate above 0 and at most 1000 frames per second, like 24, 29.97 or "
      "30000/1001 (got " +
      Quote(text) + ")";
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  std::uint64_t n = 0, d = 1;
  const std::size_t slash = text.find('/'), dot = text.find('.');
  if (slash != std::string::npos) {
    const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
    if (!digits(a) || !digits(b)) return false;
    n = std::stoull(a);
    d = std::stoull(b);
  } else if (dot != std::string::npos) {
    const std::string whole = text.substr(0, dot), places = text.substr(dot + 1);
    // At most 6 decimal places, so scale is at most 1000000.
    if (!digits(whole) || !digits(places) || places.size() > 6) return false;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < places.size(); ++i) scale *= 10;
    n = std::stoull(whole) * scale + std::stoull(places);
    d = scale;
    // The NTSC rates, N × 1000/1001, as they are written rounded.
    const std::uint64_t whole_n = (n * 1001 + d * 500) / (d * 1000);
    if (places.size() >= 2 && whole_n > 0 &&
        (whole_n * 1000 * scale * 2 + 1001) / (1001 * 2) == n && n % scale != 0) {
      n = whole_n * 1000;
      d = 1001;
    }
  } else {
    if (!digits(text)) return false;
    n = std::stoull(text);
  }
  // This rejects a zero rate, a zero denominator ("24/0") and anything over 1000 fps.
  if (n == 0 || d == 0 || n > 1000 * d) return false;
  // The fraction is reduced before the limits: "48/2" becomes 24/1, and "30000/1001" stays as it
  // is.
  const std::uint64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  if (n > 0xFFFFFFFFu || d > 1000000) return false;
  *num = std::uint32_t(n);
  *den = std::uint32_t(d);
  error->clear();
  return true;
}

bool ParseFrames(const std::string& text, int* first, int* last) {
  // The search starts at index 1, so a leading minus is not taken as the separator: "-3" is read
  // as one number and then rejected as negative.
  const std::size_t dash = text.find('-', 1);
  long long a = 0, b = 0;
  if (dash == std::string::npos) {
    if (!ParseInt(text, &a)) return false;
    b = a;
  } else if (!ParseInt(text.substr(0, dash), &a) || !ParseInt(text.substr(dash + 1), &b)) {
    return false;
  }
  // "5-" fails in ParseInt, "3-1" fails b < a, and ends are capped at 1000000.
  if (a < 0 || b < a || b > 1000000) return false;
  *first = int(a);
  *last = int(b);
  return true;
}

// The names are tried first; otherwise a whole number from 1 to 16.
bool ParseDownsample(const std::string& text, int* n, std::string* error) {
  static const struct {
    const char* name;
    int n;
  } kNames[] = {{"half", 2}, {"third", 3}, {"quarter", 4}};
  for (const auto& k : kNames)
    if (text == k.name) {
      *n = k.n;
      return true;
    }
  long long v = 0;
  if (!ParseInt(text, &v) || v < 1 || v > 16) {
    *error = "--downsample must be a whole number from 1 to 16, or half, third or quarter (got " +
             Quote(text) + ")";
    return false;
  }
  *n = int(v);
  return true;
}

// The first three pieces end at a comma and the fourth runs to the end, so "1,2,3,4,5" fails
// because "4,5" is not a number. Each value must fit in 32 bits.
bool ParseRegion(const std::string& text, PF_LRect* region, std::string* error) {
  long long v[4] = {};
  std::size_t start = 0;
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) {
    const std::size_t comma = i < 3 ? text.find(',', start) : std::string::npos;
    if (i < 3 && comma == std::string::npos) ok = false;
    if (ok)
      ok =
          ParseInt(text.substr(start, comma == std::string::npos ? comma : comma - start), &v[i]) &&
          v[i] >= INT32_MIN && v[i] <= INT32_MAX;
    // After the fourth piece comma is npos and start wraps to 0, but the loop ends there.
    start = comma + 1;
  }
  if (!ok) {
    *error = "--region must be L,T,R,B in layer pixels (got \"" + text + "\")";
    return false;
  }
  // Right and bottom are exclusive, so "0,0,1,1" is one pixel and "5,0,5,9" is empty.
  if (v[0] >= v[2] || v[1] >= v[3]) {
    *error = "--region \"" + text + "\" is empty: it needs L < R and T < B";
    return false;
  }
  *region = PF_LRect{A_long(v[0]), A_long(v[1]), A_long(v[2]), A_long(v[3])};
  return true;
}

bool ParseProtocol(const std::string& text, Protocol* protocol, std::string* error) {
  if (text == "smart") {
    *protocol = Protocol::kSmart;
  } else if (text == "legacy") {
    *protocol = Protocol::kLegacy;
  } else {
    *error = "--protocol must be smart or legacy (got \"" + text + "\")";
    return false;
  }
  return true;
}

// N must be at least 1. ERROR defaults to PF_Err_BAD_CALLBACK_PARAM, "crash" selects kFaultCrash,
// and an explicit ERROR must be a non-zero value that fits in 32 bits. For a callback name CB,
// "CB:3" fails its third call with the default error and "CB:3:7" with 7.
bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
  const std::size_t c1 = text.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
  Callback cb;
  long long nth = 0, err = PF_Err_BAD_CALLBACK_PARAM;
  if (c1 == std::string::npos || !ParseCallback(text.substr(0, c1), &cb)) {
    // When the callback is missing or unknown, the error lists every callback name from index 0 to
    // kCount - 1.
    std::string names;
    for (int i = 0; i < int(Callback::kCount); ++i)
      names += std::string(i ? ", " : "") + CallbackName(Callback(i));
    *error = "--fail \"" + text + "\": expected CALLBACK:N[:ERROR] with CALLBACK one of " + names;
    return false;
  }
  const bool crash = c2 != std::string::npos && text.substr(c2 + 1) == "crash";
  if (crash) err = kFaultCrash;
  if (!ParseInt(text.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), &nth) || nth < 1 ||
      (c2 != std::string::npos && !crash && !ParseInt(text.substr(c2 + 1), &err)) || err == 0 ||
      err < INT32_MIN || err > INT32_MAX) {
    *error = "--fail \"" + text + "\": N must be a positive call number and ERROR a non-zero code";
    return false;
  }
  *fault = Fault{cb, int(nth), PF_Err(err)};
  return true;
}

// Text must start with a digit, so signs, whitespace and ".5" are refused. strtod then reads the
// number, exponents included ("1e3"). The unit is matched case-insensitively, and "K", "KB" and
// "KiB" all mean 1024. For example "1.5G" is 1610612736.
bool ParseBytes(const std::string& text, std::uint64_t* bytes) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  std::string unit(end);
  for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "IB") == 0)
    unit.resize(unit.size() - 2);
  else if (unit.size() > 1 && unit.back() == 'B')
    unit.pop_back();
  double scale = 1;
  if (unit == "K")
    scale = 1024.0;
  else if (unit == "M")
    scale = 1024.0 * 1024;
  else if (unit == "G")
    scale = 1024.0 * 1024 * 1024;
  else if (unit == "T")
    scale = 1024.0 * 1024 * 1024 * 1024;
  else if (!unit.empty() && unit != "B")
    return false;
  // Fractions of a byte are dropped, and anything under 1 byte ("0.5") is refused. The 1.8e19
  // limit keeps the cast below 2^64.
  const double b = std::floor(v * scale);
  if (!std::isfinite(b) || b < 1 || b > 1.8e19) return false;
  *bytes = std::uint64_t(b);
  return true;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine p;
  // UsageError and Say each return a copy of p after setting its fields, so a return ends the
  // parse.
  auto UsageError = [&p](std::string message) {
    p.exit = kExitUsage;
    p.error = std::move(message);
    return p;
  };
  auto Say = [&p](Command::Kind kind, std::string text) {
    p.command.kind = kind;
    p.command.text = std::move(text);
    return p;
  };
  // No arguments returns the usage as kUsage, while explicit help returns it as kHelp.
  if (args.empty()) return Say(Command::kUsage, Usage());
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    return Say(Command::kHelp, Usage());
  if (args[0] == "--version") return Say(Command::kVersion, "");
  const std::string command = args[0];
  if (command != "info" && command != "render")
    return UsageError("unknown command " + Quote(command) + " (try fxhost --help)");
  // Options and the plugin may come in any order after the command.
  const bool info = command == "info";
  RenderOptions& o = p.command.options;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h")
      return Say(Command::kHelp,
                 std::string("usage:\n") + (info ? InfoHelp() : RenderHelp()) + "\n" + kExitCodes);
    std::string v;
    const bool inline_value = SplitOption(args[i], &a, &v);
    const Option* opt = FindOption(info, a);
    // An option of another command is told apart from an unknown one.
    const Option* known = opt ? opt : FindOption(false, a);
    const bool takes_value = known && known->value;
    // "--quiet=1" is reported as taking no value, and "--bogus=1" as unknown.
    if (inline_value && !takes_value) {
      if (known) return UsageError(a + " takes no value");
      return UsageError("unknown option " + Quote(a) + " (try fxhost " + command + " --help)");
    }
    // The next argument is taken as the value even if it starts with '-', so "--out --quiet" sets
    // the output to "--quiet".
    if (takes_value && !inline_value) {
      if (i + 1 >= args.size()) return UsageError(a + " needs a value");
      v = args[++i];
    }
    // Anything not found in this command's tables is either an error (it starts with '-', or it is
    // a render option given to info) or a positional argument.
    if (!opt) {
      if (info && (takes_value || (!a.empty() && a[0] == '-')))
        return UsageError("unknown option " + Quote(a) + " for info");
      if (!a.empty() && a[0] == '-')
        return UsageError("unknown option " + Quote(a) + " (try fxhost " + command + " --help)");
      positional.push_back(a);
      continue;
    }
    std::string error;
    // Options apply in command-line order, so a repeated scalar option keeps its last value, while
    // --set, --env and --fail append.
    if (!opt->parse(v, &o, &error)) return UsageError(error);
  }
  // Both zero and two positional arguments fail with the same message.
  if (positional.size() != 1)
    return UsageError(command + " takes exactly one PLUGIN (try fxhost " + command + " --help)");
  o.plugin = positional[0];
  p.command.kind = info ? Command::kInfo : Command::kRender;
  if (info) return p;
  // The checks run in this order. With --fps 24000/1001 every frame up to the 1000000 cap fits,
  // since 1000001 × 1001 is below 2^31 − 1; a denominator of 1000000 allows frames only up to
  // 2146.
  if (o.layer.empty()) return UsageError("render needs --layer IN.png");
  // The effect's times are 32-bit: frame F is time F × the rate's denominator.
  if ((std::uint64_t(o.last) + 1) * o.fps_den > std::uint64_t(INT32_MAX))
    return UsageError("--fps " + std::to_string(o.fps_num) + "/" + std::to_string(o.fps_den) +
                      ": frame " + std::to_string(o.last) +
                      "'s time does not fit the effect's 32-bit time; render fewer frames or "
                      "use a rate with a smaller denominator");
  if (o.out.empty()) return UsageError("render needs --out OUT.png");
  return p;
}

}  // namespace fxhost::cli
