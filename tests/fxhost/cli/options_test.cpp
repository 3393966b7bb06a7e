// Parsing of the command line and of the CLI's values: keys over time,
// output patterns, frame ranges, injected faults.
#include "fxhost/cli/options.h"

#include <gtest/gtest.h>

namespace fxhost::cli {
namespace {

TEST(Options, KeysSplitOnlyWhenEveryPieceHasAFrame) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, double>> keys;
  } cases[] = {
      {"50", {{"50", 0}}},
      {"1@0,50@24", {{"1", 0}, {"50", 24}}},
      {"a.png@0,@10", {{"a.png", 0}, {"", 10}}},
      {"my,file.png", {{"my,file.png", 0}}},
      {"me@home.png", {{"me@home.png", 0}}},
      {"1@0,2", {{"1@0,2", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto keys = SplitKeys(c.text);
    // Compare the counts first, so that the loop below never indexes past the shorter vector.
    ASSERT_EQ(keys.size(), c.keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].value, c.keys[i].first);
      // Frames are compared as doubles, and the exact comparison holds because every frame in the
      // table is a whole number.
      EXPECT_EQ(keys[i].frame, c.keys[i].second);
    }
  }
}

TEST(Options, HoldKeysAreMarked) {
  std::vector<RawKey> keys;
  std::string error;
  // With the second argument true, a trailing ":hold" after a key's frame sets hold on that key.
  // "10@0:hold" parses as value "10", frame 0, hold. A key with no mark, like "20@10", gets hold
  // false.
  ASSERT_TRUE(ParseKeys("10@0:hold,20@10,30@20:hold", true, &keys, &error)) << error;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys[0].hold);
  EXPECT_FALSE(keys[1].hold);
  EXPECT_TRUE(keys[2].hold);
  EXPECT_EQ(keys[2].frame, 20);
  EXPECT_EQ(keys[0].value, "10");
  // A layer's keys take the mark too; a path with ":hold" but no frame is a path.
  ASSERT_TRUE(ParseKeys("a.png@0:hold,b.png@5", false, &keys, &error)) << error;
  EXPECT_EQ(keys.size(), 2u);
  // "y:hold.png" is not a frame followed by a mark, so the whole text is read as a single path,
  // marks and all.
  ASSERT_TRUE(ParseKeys("x@y:hold.png", false, &keys, &error)) << error;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].value, "x@y:hold.png");
  // Each list ends in a valid "2@3", so the refusal comes from the first piece: a misspelt mark, a
  // frame left empty before the mark, or the mark written twice.
  for (const char* bad : {"1@0:hld,2@3", "1@:hold,2@3", "1@0:hold:hold,2@3"})
    EXPECT_FALSE(ParseKeys(bad, true, &keys, &error)) << bad;
}

// ParsePattern checks a pattern and reports whether it holds a frame field; ExpandPattern fills
// that field with frame 7. A frame field is a printf-style %d with optional width and zero flag,
// or a run of two or more '#' that is zero-padded to the run's length. A lone '#' and "%%" stay
// literal. Two fields of either kind, %s, or a trailing '%' are refused.
TEST(Options, OutputPatterns) {
  struct Case {
    const char* pattern;
    bool ok, numbered;
    const char* frame7;
  } cases[] = {
      {"out.png", true, false, "out.png"},
      {"out_%04d.png", true, true, "out_0007.png"},
      {"f%d.png", true, true, "f7.png"},
      {"f%3d.png", true, true, "f  7.png"},
      {"100%%_%02d.png", true, true, "100%_07.png"},
      {"out_####.png", true, true, "out_0007.png"},
      {"f##.png", true, true, "f07.png"},
      {"take#2_###.png", true, true, "take#2_007.png"},  // a single '#' is the name's
      {"take#2.png", true, false, "take#2.png"},
      {"two_##_%d.png", false, false, ""},
      {"two_##_##.png", false, false, ""},
      {"bad_%s.png", false, false, ""},
      {"two_%d_%d.png", false, false, ""},
      {"trailing%", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // numbered is reset before each call, so a case expecting false really checks what the parser
    // set.
    bool numbered = false;
    std::string error;
    EXPECT_EQ(ParsePattern(c.pattern, &numbered, &error), c.ok);
    // A refused pattern has no expansion to check.
    if (!c.ok) continue;
    EXPECT_EQ(numbered, c.numbered);
    // "f%3d.png" pads with spaces to "f  7.png", while "###" pads with zeros to "007".
    EXPECT_EQ(ExpandPattern(c.pattern, 7), c.frame7);
  }
}

// ParseFps returns a reduced fraction: "60/2" gives 30/1 and "12.5" gives 125/10, which reduces to
// 25/2. Decimals written in the usual NTSC forms map to N×1000/1001, so "23.976" and "23.98" both
// give 24000/1001. Other decimals are kept as written: "29.9" gives 299/10 and "29.971" gives
// 29971/1000. "1/2000000" is refused even though it is above zero.
TEST(Options, FrameRates) {
  struct Case {
    const char* text;
    std::uint32_t num, den;  // 0: refused
  } cases[] = {
      {"24", 24, 1},           {"30000/1001", 30000, 1001},
      {"60/2", 30, 1},  // reduced
      {"29.97", 30000, 1001},  {"23.976", 24000, 1001},
      {"23.98", 24000, 1001},  {"59.94", 60000, 1001},
      {"47.952", 48000, 1001}, {"119.88", 120000, 1001},
      {"30.00", 30, 1},        {"12.5", 25, 2},
      {"29.9", 299, 10},  // one place: as written
      {"29.971", 29971, 1000}, {"0.5", 1, 2},
      {"1000", 1000, 1},       {"0", 0, 0},
      {"0/1", 0, 0},           {"1/0", 0, 0},
      {"1000.5", 0, 0},        {"", 0, 0},
      {"-24", 0, 0},           {"24fps", 0, 0},
      {"29.", 0, 0},           {".5", 0, 0},
      {"1/2/3", 0, 0},         {"1.0000001", 0, 0},
      {"1/2000000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t num = 0, den = 0;
    std::string error;
    // Parsing should succeed exactly when the row gives a nonzero numerator; a zero numerator
    // marks a row that must be refused.
    EXPECT_EQ(ParseFps(c.text, &num, &den, &error), c.num != 0) << error;
    if (c.num == 0) {
      // Every refused rate, whatever the reason, shares this message prefix.
      EXPECT_NE(error.find("--fps must be a rate"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
}

TEST(Options, FrameRanges) {
  int a = -1, b = -1;
  // A single number is a one-frame range, so both bounds are set to 3.
  EXPECT_TRUE(ParseFrames("3", &a, &b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 3);
  EXPECT_TRUE(ParseFrames("0-24", &a, &b));
  EXPECT_EQ(b, 24);
  // Refused inputs include an empty string, a reversed range, a leading '-' (which leaves no
  // start), an open end, non-digits, three parts, and a bound larger than an int can hold.
  for (const char* bad : {"", "5-2", "-1", "1-", "a-b", "1-2-3", "0-99999999999"})
    EXPECT_FALSE(ParseFrames(bad, &a, &b)) << bad;
}

TEST(Options, RegionsAndProtocols) {
  PF_LRect r{};
  std::string error;
  // A region is left,top,right,bottom. A negative left is allowed and right can reach 2147483647,
  // the largest int32. One past that, 2147483648, is refused below, as are a missing or extra
  // field and a trailing comma.
  ASSERT_TRUE(ParseRegion("-3,0,10,2147483647", &r, &error)) << error;
  EXPECT_EQ(r.left, -3);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 2147483647);
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,0,1,1", "0,0,1,1,", "0,0,2147483648,1"})
    EXPECT_FALSE(ParseRegion(bad, &r, &error)) << bad;
  // A right equal to its left gives zero width, and a bottom above its top gives negative height.
  // Both are refused with the "is empty" message rather than as malformed text.
  for (const char* empty : {"5,0,5,1", "0,3,1,2"}) {
    EXPECT_FALSE(ParseRegion(empty, &r, &error)) << empty;
    EXPECT_NE(error.find("is empty"), std::string::npos) << error;
  }
  Protocol p = Protocol::kAuto;
  ASSERT_TRUE(ParseProtocol("legacy", &p, &error));
  EXPECT_EQ(p, Protocol::kLegacy);
  ASSERT_TRUE(ParseProtocol("smart", &p, &error));
  EXPECT_EQ(p, Protocol::kSmart);
  // Protocol names are case-sensitive.
  EXPECT_FALSE(ParseProtocol("Smart", &p, &error));
}

// Accepted values are integers 1 to 16 and the words half, third and quarter, meaning 2, 3 and 4.
// The words are case-sensitive, and fractions, decimals and suffixes are refused with one message
// prefix.
TEST(Options, DownsampleFactors) {
  struct Case {
    const char* text;
    int n;  // 0: refused
  } cases[] = {
      {"1", 1},  {"2", 2},  {"16", 16}, {"half", 2}, {"third", 3}, {"quarter", 4}, {"0", 0},
      {"17", 0}, {"-2", 0}, {"2.5", 0}, {"", 0},     {"Half", 0},  {"1/2", 0},     {"2x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int n = -1;
    std::string error;
    EXPECT_EQ(ParseDownsample(c.text, &n, &error), c.n != 0) << error;
    if (c.n != 0) {
      EXPECT_EQ(n, c.n);
    } else {
      EXPECT_NE(error.find("--downsample must be"), std::string::npos) << error;
    }
  }
  // The "--name=value" form reaches the same option. When --downsample is absent, the default
  // factor is 1.
  const ParsedCommandLine p = ParseCommandLine(
      {"render", "fx.so", "--layer", "a.png", "--out", "b.png", "--downsample=third"});
  ASSERT_TRUE(p.error.empty()) << p.error;
  EXPECT_EQ(p.command.options.downsample, 3);
  EXPECT_EQ(ParseCommandLine({"render", "fx.so", "--layer", "a.png", "--out", "b.png"})
                .command.options.downsample,
            1);
}

// A fault is CALLBACK:N[:ERROR]: a named callback, the positive call count N, and an optional
// nonzero error code. Without the third field the error defaults to PF_Err_BAD_CALLBACK_PARAM. An
// unknown name, a missing or zero N, a non-numeric N, or an error of 0 are all refused.
TEST(Options, Faults) {
  Fault f;
  std::string error;
  ASSERT_TRUE(ParseFault("checkout_param:4:513", &f, &error)) << error;
  EXPECT_EQ(f.callback, Callback::kCheckoutParam);
  EXPECT_EQ(f.nth, 4);
  EXPECT_EQ(f.error, 513);
  ASSERT_TRUE(ParseFault("checkout_output:1", &f, &error));
  EXPECT_EQ(f.error, PF_Err_BAD_CALLBACK_PARAM);
  for (const char* bad : {"nope:1", "copy", "copy:0", "copy:1:0", "copy:x"})
    EXPECT_FALSE(ParseFault(bad, &f, &error)) << bad;
}

// Every usage error the parser finds: exit code 1 and a message naming the
// fault, with nothing to run.
TEST(CommandLine, UsageErrors) {
  // Each message is a substring of the full error. Several cases leave out --layer or --out, yet
  // they expect the bad option's message, so a bad value is reported before a missing required
  // option. The --fps case gives every required option; its message shows 12.345678 taken as
  // written (12345678/1000000) and reduced to 6172839/500000.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"frobnicate"}, "unknown command \"frobnicate\" (try fxhost --help)"},
      {{"render", "p.so", "--bogus"}, "unknown option \"--bogus\" (try fxhost render --help)"},
      {{"render", "p.so", "--reopen=yes"}, "--reopen takes no value"},
      {{"render", "p.so", "--bogus=1"}, "unknown option \"--bogus\""},
      {{"render", "p.so", "--layer"}, "--layer needs a value"},
      {{"info", "p.so", "--layer", "l.png"}, "unknown option \"--layer\" for info"},
      {{"info"}, "info takes exactly one PLUGIN (try fxhost info --help)"},
      {{"render", "a.so", "b.so", "--layer", "l.png", "--out", "o.png"},
       "render takes exactly one PLUGIN"},
      {{"render", "p.so", "--out", "o.png"}, "render needs --layer IN.png"},
      {{"render", "p.so", "--layer", "l.png"}, "render needs --out OUT.png"},
      {{"render", "p.so", "--depth", "12"}, "--depth must be 8, 16 or 32 (got \"12\")"},
      {{"render", "p.so", "--frames", "3-1"}, "--frames must be A-B with 0 <= A <= B"},
      {{"render", "p.so", "--threads", "0"}, "--threads must be between 1 and 256 (got \"0\")"},
      {{"render", "p.so", "--threads=257"}, "--threads must be between 1 and 256"},
      {{"render", "p.so", "--frame-threads", "x"}, "--frame-threads must be between 1 and 256"},
      {{"render", "p.so", "--fps", ""}, "--fps must be a rate above 0 and at most 1000"},
      {{"render", "p.so", "--fps", "12.345678", "--frames", "0-5000", "--layer", "l.png", "--out",
        "o_%d.png"},
       "--fps 6172839/500000: frame 5000's time does not fit the effect's 32-bit time"},
      {{"render", "p.so", "--env", "OSTRA"}, "--env must be NAME=VALUE (got \"OSTRA\")"},
      {{"info", "p.so", "--env", "=1"}, "--env must be NAME=VALUE (got \"=1\")"},
      {{"render", "p.so", "--alpha", "linear"}, "--alpha must be straight or premultiplied"},
      {{"render", "p.so", "--exr", "double"}, "--exr must be half or float"},
      {{"render", "p.so", "--max-memory", "0"}, "--max-memory must be a size"},
      {{"render", "p.so", "--region", "5,5,1,1"}, "--region"},
      {{"render", "p.so", "--protocol", "fast"}, "smart or legacy"},
      {{"render", "p.so", "--fail", "write:0"}, "--fail \"write:0\": N must be a positive"},
      {{"render", "p.so", "--fail", "nothing:1"}, "expected CALLBACK:N[:ERROR]"},
      {{"info", "p.so", "--fail", "write:1"}, "expected CALLBACK:N[:ERROR]"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Every case must exit with kExitUsage, name its fault, and keep the whole error on one line.
    const ParsedCommandLine p = ParseCommandLine(c.args);
    EXPECT_EQ(p.exit, kExitUsage);
    EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line";
  }
}

TEST(CommandLine, CommandsAndTheirOptions) {
  // With no arguments the result is no error, kUsage, and the general usage text, unlike an
  // explicit help request, which gives kHelp.
  const ParsedCommandLine none = ParseCommandLine({});
  EXPECT_TRUE(none.error.empty());
  EXPECT_EQ(none.command.kind, Command::kUsage);
  EXPECT_EQ(none.command.text, Usage());
  for (const char* help : {"--help", "-h", "help"}) {
    const ParsedCommandLine p = ParseCommandLine({help});
    EXPECT_EQ(p.command.kind, Command::kHelp) << help;
    EXPECT_EQ(p.command.text, Usage()) << help;
  }
  // "render --help" gives help for render alone, so the info synopsis must be absent.
  const ParsedCommandLine render_help = ParseCommandLine({"render", "--help"});
  EXPECT_EQ(render_help.command.kind, Command::kHelp);
  EXPECT_NE(render_help.command.text.find("fxhost render PLUGIN"), std::string::npos);
  EXPECT_EQ(render_help.command.text.find("fxhost info PLUGIN"), std::string::npos);
  EXPECT_EQ(ParseCommandLine({"--version"}).command.kind, Command::kVersion);

  // info accepts --fail for callbacks such as copy, but "write:1" is refused for info (see
  // UsageErrors).
  const ParsedCommandLine info = ParseCommandLine({"info", "p.so", "--fail", "copy:2"});
  ASSERT_EQ(info.error, "");
  EXPECT_EQ(info.command.kind, Command::kInfo);
  EXPECT_EQ(info.command.options.plugin, "p.so");
  ASSERT_EQ(info.command.options.faults.size(), 1u);
  EXPECT_EQ(info.command.options.faults[0].nth, 2);

  // The list mixes "--opt value" and "--opt=value" forms. --set and --env may repeat and keep
  // their order, a comma inside an --env value is not split, and "--env=B=" keeps an empty value.
  const ParsedCommandLine r = ParseCommandLine({"render",
                                                "p.so",
                                                "--layer=l.png",
                                                "--out",
                                                "o_%02d.png",
                                                "--set",
                                                "PNG Count=5",
                                                "--set",
                                                "Random Seed=1@0,9@3",
                                                "--depth",
                                                "16",
                                                "--frames",
                                                "2-7",
                                                "--threads",
                                                "3",
                                                "--frame-threads=2",
                                                "--env",
                                                "A=1,2",
                                                "--fps",
                                                "30",
                                                "--alpha",
                                                "premultiplied",
                                                "--exr",
                                                "half",
                                                "--max-memory",
                                                "1G",
                                                "--raw",
                                                "o.bin",
                                                "--region",
                                                "1,2,30,40",
                                                "--protocol",
                                                "legacy",
                                                "--env=B=",
                                                "--time",
                                                "--quiet",
                                                "--skip-existing",
                                                "--reopen",
                                                "--dry-run",
                                                "--fail",
                                                "write:2"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.command.kind, Command::kRender);
  const RenderOptions& o = r.command.options;
  EXPECT_EQ(o.plugin, "p.so");
  EXPECT_EQ(o.layer, "l.png");
  EXPECT_EQ(o.out, "o_%02d.png");
  EXPECT_EQ(o.sets, (std::vector<std::string>{"PNG Count=5", "Random Seed=1@0,9@3"}));
  EXPECT_EQ(o.depth, Depth::k16);
  EXPECT_EQ(o.first, 2);
  EXPECT_EQ(o.last, 7);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.frame_threads, 2);
  EXPECT_EQ(o.env, (std::vector<std::string>{"A=1,2", "B="}));
  EXPECT_EQ(o.fps_num, 30u);
  EXPECT_EQ(o.fps_den, 1u);
  EXPECT_TRUE(o.dry_run);
  EXPECT_EQ(o.alpha, AlphaMode::kPremultiplied);
  EXPECT_TRUE(o.exr_half);
  // "1G" means 2^30 bytes, 1073741824.
  EXPECT_EQ(o.max_memory, std::uint64_t{1} << 30);
  EXPECT_EQ(o.raw, "o.bin");
  ASSERT_TRUE(o.region);
  EXPECT_EQ(o.region->right, 30);
  EXPECT_EQ(o.protocol, Protocol::kLegacy);
  EXPECT_TRUE(o.time && o.quiet && o.skip_existing && o.reopen);
  // The write fault is kept in fail_write rather than in the faults list that holds callback
  // faults.
  EXPECT_EQ(o.fail_write, 2);
  // Left for the run to fill in from the machine.
  EXPECT_EQ(
      ParseCommandLine({"render", "p.so", "--layer", "l", "--out", "o"}).command.options.max_memory,
      0u);
}

// The help names every extension and compression method of the format
// table (fxhost/images/formats.h), so that a format added there cannot be
// left out of it.
TEST(CommandLine, HelpNamesEveryFormatsExtensionsAndCompressions) {
  const std::string help = Usage();
  const std::size_t at = help.find("--compression");
  ASSERT_NE(at, std::string::npos);
  // The compression section runs from "--compression" up to "--quality". If "--quality" were
  // absent, find would return npos and substr would take the rest of the text.
  const std::string compression = help.substr(at, help.find("--quality", at) - at);
  // Every extension of every format must appear anywhere in the help. Formats whose compression
  // kind is kQuality skip the method check; for the others, the format's name must appear in the
  // compression section.
  for (const FormatInfo& f : kFormats) {
    for (const char* e : f.extensions) {
      // The extension and method arrays can hold nullptr entries, which are skipped.
      if (e == nullptr) continue;
      EXPECT_NE(help.find(e), std::string::npos) << e;
    }
    if (f.compression == CompressionKind::kQuality) continue;
    const std::size_t name = compression.find(f.name);
    EXPECT_NE(name, std::string::npos) << f.name;
    for (const char* m : f.methods) {
      if (m == nullptr) continue;
      // The search starts at the format's name, so each method must be listed at or after that
      // name within the section.
      EXPECT_NE(compression.find(m, name), std::string::npos) << f.name << " " << m;
    }
  }
}

}  // namespace
}  // namespace fxhost::cli
