// The PiPL: both generated files read back to the effect's properties, a
// third-party file (from ../shared/fixtures, as its README there describes it)
// reads as others wrote it, and malformed input is refused without reading
// outside it (the buffers are exactly sized, so AddressSanitizer sees any
// stray read).
#include "pipl/pipl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/effect.h"
#include "tests/support/shared_fixtures.h"

namespace ostra::pipl {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> Keys(const PropertyList& l) {
  std::vector<std::string> v;
  for (const Property& p : l.properties) v.push_back(FourCCText(p.key));
  return v;
}

const Property* Find(const PropertyList& l, const char (&key)[5]) {
  for (const Property& p : l.properties)
    if (p.key == FourCC(key)) return &p;
  return nullptr;
}

// The values every build of the effect carries, whatever the platform.
void ExpectEffectValues(const EffectProperties& e) {
  EXPECT_EQ(e.kind, FourCC("eFKT"));
  EXPECT_EQ(e.name, std::string("Ostrafel\0", 9));
  EXPECT_EQ(e.category, "Sample Plug-ins");
  EXPECT_EQ(e.pipl_version_major, 2);
  EXPECT_EQ(e.pipl_version_minor, 0);
  EXPECT_EQ(e.spec_version_major, 13);
  EXPECT_EQ(e.spec_version_minor, 28);
  EXPECT_EQ(e.version, 0x002B0001u);
  EXPECT_EQ(e.info_flags, 0u);
  EXPECT_EQ(e.global_outflags, 0x02000404u);
  EXPECT_EQ(e.global_outflags2, 0x08001400u);
  EXPECT_EQ(e.match_name, "ADBE Ostrafelw");
  EXPECT_EQ(e.reserved_info, 0u);
  EXPECT_EQ(e.support_url, OSTRA_SUPPORT_URL);

  // Global set-up reports the same version and flags as the PiPL.
  PF_OutData out{};
  ASSERT_EQ(EffectMain(PF_Cmd_GLOBAL_SETUP, nullptr, &out, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(out.my_version, e.version);
  EXPECT_EQ(out.out_flags, e.global_outflags);
  EXPECT_EQ(out.out_flags2, e.global_outflags2);
}

const std::vector<std::string> kOrderMac = {"kind", "name", "catg", "ma64", "mi64", "ePVR", "eSVR",
                                            "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"};
const std::vector<std::string> kOrderWin = {"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER",
                                            "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"};

TEST(PiPL, GeneratedMacResourceFile) {
  const Bytes file = ReadFile(OSTRA_PIPL_RSRC_FILE);
  std::string err;
  const auto body = ReadResourceFile(file, FourCC("PiPL"), 16000, &err);
  ASSERT_TRUE(body) << err;
  // Header: version 0, then the count, big-endian.
  ASSERT_GE(body->size(), 8u);
  EXPECT_EQ(Bytes(body->begin(), body->begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 14}));
  const auto list = Decode(*body, Layout::kMac, &err);
  ASSERT_TRUE(list) << err;
  EXPECT_EQ(Keys(*list), kOrderMac);
  for (const Property& p : list->properties) {
    EXPECT_EQ(p.vendor, FourCC("8BIM"));
    EXPECT_EQ(p.id, 0u);
  }
  // The name: a Pascal string of length 9 whose ninth byte is 0; on macOS
  // the stored length leaves the padding out.
  EXPECT_EQ(Find(*list, "name")->data, (Bytes{9, 'O', 's', 't', 'r', 'a', 'f', 'e', 'l', 0}));
  EXPECT_EQ(Find(*list, "eINF")->data.size(), 2u);
  const auto e = ReadEffectProperties(*list, Layout::kMac, &err);
  ASSERT_TRUE(e) << err;
  ExpectEffectValues(*e);
  EXPECT_EQ(e->property_count, 14u);
  using EP = std::pair<std::uint32_t, std::string>;
  EXPECT_EQ(e->entry_points,
            (std::vector<EP>{{FourCC("ma64"), "EffectMain"}, {FourCC("mi64"), "EffectMain"}}));
}

TEST(PiPL, GeneratedWindowsBody) {
  const Bytes body = ReadFile(OSTRA_PIPL_WIN_BIN_FILE);
  // Reserved word 1, version 0, count 13, then the first property with its
  // codes stored as little-endian integers: "MIB8" "dnik".
  const Bytes head = {1, 0, 0, 0, 0, 0, 13, 0, 0, 0, 'M', 'I', 'B', '8', 'd', 'n', 'i', 'k'};
  ASSERT_GE(body.size(), head.size());
  EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(head.size())), head);
  std::string err;
  const auto list = Decode(body, Layout::kWindows, &err);
  ASSERT_TRUE(list) << err;
  EXPECT_EQ(Keys(*list), kOrderWin);
  // Windows lengths count the padding.
  EXPECT_EQ(Find(*list, "name")->data, (Bytes{9, 'O', 's', 't', 'r', 'a', 'f', 'e', 'l', 0, 0, 0}));
  EXPECT_EQ(Find(*list, "8664")->data,
            (Bytes{'E', 'f', 'f', 'e', 'c', 't', 'M', 'a', 'i', 'n', 0, 0}));
  const auto e = ReadEffectProperties(*list, Layout::kWindows, &err);
  ASSERT_TRUE(e) << err;
  ExpectEffectValues(*e);
  EXPECT_EQ(e->property_count, 13u);
  using EP = std::pair<std::uint32_t, std::string>;
  EXPECT_EQ(e->entry_points, (std::vector<EP>{{FourCC("8664"), "EffectMain"}}));
}

TEST(PiPL, ThirdPartyResourceFile) {
  OSTRA_SHARED_FIXTURE(path, "third-party-pipl.rsrc");
  const Bytes file = ReadFile(path.string());
  std::string err;
  const auto body = ReadResourceFile(file, FourCC("PiPL"), 16000, &err);
  ASSERT_TRUE(body) << err;
  const auto list = Decode(*body, Layout::kMac, &err);
  ASSERT_TRUE(list) << err;
  const auto e = ReadEffectProperties(*list, Layout::kMac, &err);
  ASSERT_TRUE(e) << err;
  EXPECT_EQ(e->property_count, 13u);
  EXPECT_EQ(e->kind, FourCC("eFKT"));
  EXPECT_EQ(e->name, "Bitonic Pixel Sorter");
  EXPECT_EQ(e->category, "Stylize");
  using EP = std::pair<std::uint32_t, std::string>;
  EXPECT_EQ(e->entry_points,
            (std::vector<EP>{{FourCC("mi64"), "EffectMain"}, {FourCC("ma64"), "EffectMain"}}));
  EXPECT_EQ(e->pipl_version_major, 2);
  EXPECT_EQ(e->pipl_version_minor, 0);
  EXPECT_EQ(e->spec_version_major, 13);
  EXPECT_EQ(e->spec_version_minor, 27);
  EXPECT_EQ(e->version, 0x00080601u);
  EXPECT_EQ(e->info_flags, 0u);
  EXPECT_EQ(e->global_outflags, 0x06008000u);
  EXPECT_EQ(e->global_outflags2, 0x0A001400u);
  EXPECT_EQ(e->match_name, "PALF BitonicPixelSorter");
  EXPECT_EQ(e->reserved_info, 0u);
  EXPECT_EQ(e->support_url, "");
  // Our writer lays the file out the same way: header and data area are
  // identical (the map differs only in fields that hold run-time values).
  const Bytes again = WriteResourceFile(FourCC("PiPL"), 16000, *body);
  ASSERT_EQ(again.size(), file.size());
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 0x24C), Bytes(file.begin(), file.begin() + 0x24C));
  EXPECT_EQ(ReadResourceFile(again, FourCC("PiPL"), 16000, nullptr), body);
}

// Lists with every data length modulo 4 survive both layouts.
TEST(PiPL, EncodeDecodeRoundTrip) {
  PropertyList list;
  for (std::uint8_t n = 0; n < 9; ++n) {
    Property p;
    p.vendor = FourCC("ABCD");
    p.key = FourCC("k000") + n;
    p.id = n * 3u;
    for (std::uint8_t i = 0; i < n; ++i) p.data.push_back(static_cast<std::uint8_t>(0xF0 + i));
    list.properties.push_back(p);
  }
  std::string err;
  const auto mac = Decode(Encode(list, Layout::kMac), Layout::kMac, &err);
  ASSERT_TRUE(mac) << err;
  ASSERT_EQ(mac->properties.size(), list.properties.size());
  for (std::size_t i = 0; i < list.properties.size(); ++i) {
    EXPECT_EQ(mac->properties[i].vendor, list.properties[i].vendor);
    EXPECT_EQ(mac->properties[i].key, list.properties[i].key);
    EXPECT_EQ(mac->properties[i].id, list.properties[i].id);
    EXPECT_EQ(mac->properties[i].data, list.properties[i].data);
  }
  const auto win = Decode(Encode(list, Layout::kWindows), Layout::kWindows, &err);
  ASSERT_TRUE(win) << err;
  ASSERT_EQ(win->properties.size(), list.properties.size());
  for (std::size_t i = 0; i < list.properties.size(); ++i) {
    Bytes padded = list.properties[i].data;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(win->properties[i].key, list.properties[i].key);
    EXPECT_EQ(win->properties[i].data, padded);
  }
}

// Readers take lengths written either way, in either layout: a macOS body
// with padded lengths, a Windows body with unpadded ones, and a Windows
// 'eINF' of 2 or 4 bytes.
TEST(PiPL, LengthsPaddedOrNotInEitherLayout) {
  EffectProperties in;
  in.kind = FourCC("eFKT");
  in.name = "Abc";
  in.category = "Cat";
  in.entry_points = {{FourCC("8664"), "Entry"}};
  in.version = 0x01020304;
  in.info_flags = 0x0102;
  in.match_name = "M";
  in.support_url = "u";
  for (Layout layout : {Layout::kMac, Layout::kWindows}) {
    Bytes body = Encode(BuildPropertyList(in, layout), layout);
    // Rewrite every length field as the other layout's convention would.
    std::size_t pos = layout == Layout::kWindows ? 10 : 8;
    while (pos + 16 <= body.size()) {
      std::uint8_t* len = &body[pos + 12];
      std::uint32_t n = layout == Layout::kMac
                            ? (std::uint32_t(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3])
                            : (std::uint32_t(len[3]) << 24 | len[2] << 16 | len[1] << 8 | len[0]);
      const std::uint32_t padded = (n + 3) & ~3u;
      std::uint32_t written = n;
      if (layout == Layout::kMac) {
        written = padded;
        len[0] = 0, len[1] = 0, len[2] = static_cast<std::uint8_t>(written >> 8),
        len[3] = static_cast<std::uint8_t>(written);
      } else {
        // The key tells how long the value really is.
        const std::uint32_t key = std::uint32_t(body[pos + 7]) << 24 | body[pos + 6] << 16 |
                                  body[pos + 5] << 8 | body[pos + 4];
        if (key == FourCC("eINF")) written = 2;
        if (key == FourCC("name")) written = 4;
        if (key == FourCC("catg")) written = 4;
        if (key == FourCC("8664")) written = 6;
        len[0] = static_cast<std::uint8_t>(written), len[1] = 0, len[2] = 0, len[3] = 0;
      }
      pos += 16 + padded;
    }
    std::string err;
    const auto list = Decode(body, layout, &err);
    ASSERT_TRUE(list) << err;
    const auto out = ReadEffectProperties(*list, layout, &err);
    ASSERT_TRUE(out) << err;
    EXPECT_EQ(out->name, "Abc");
    EXPECT_EQ(out->category, "Cat");
    EXPECT_EQ(out->entry_points.at(0).second, "Entry");
    EXPECT_EQ(out->version, 0x01020304u);
    EXPECT_EQ(out->info_flags, 0x0102u);
    EXPECT_EQ(out->support_url, "u");
  }
}

TEST(PiPL, TruncatedBodiesAreRefused) {
  for (Layout layout : {Layout::kMac, Layout::kWindows}) {
    const Bytes full = layout == Layout::kMac ? *ReadResourceFile(ReadFile(OSTRA_PIPL_RSRC_FILE),
                                                                  FourCC("PiPL"), 16000, nullptr)
                                              : ReadFile(OSTRA_PIPL_WIN_BIN_FILE);
    const auto whole = Decode(full, layout, nullptr);
    ASSERT_TRUE(whole);
    // Only the last property's padding may be missing.
    const std::size_t last = whole->properties.back().data.size();
    const std::size_t optional_tail = ((last + 3) & ~std::size_t{3}) - last;
    for (std::size_t n = 0; n < full.size(); ++n) {
      const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
      std::string err;
      const auto got = Decode(cut, layout, &err);
      EXPECT_EQ(got.has_value(), n >= full.size() - optional_tail) << n;
      if (!got) {
        EXPECT_FALSE(err.empty());
      }
    }
  }
}

TEST(PiPL, BadCountsAndLengthsAreRefused) {
  PropertyList list;
  list.properties.resize(3);
  for (auto& p : list.properties) p.data = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    std::size_t offset;  // of the 32-bit field to overwrite (macOS layout)
    std::uint32_t value;
  };
  const Case cases[] = {
      {"count one too many", 4, 4},
      {"count huge", 4, 0xFFFFFFFFu},
      {"first length past the end", 8 + 12, 1000},
      {"first length near 2^32", 8 + 12, 0xFFFFFFFCu},
      {"last length one past the end", 8 + 2 * 24 + 12, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes body = Encode(list, Layout::kMac);
    ASSERT_EQ(body.size(), 8u + 3 * 24);
    for (int i = 0; i < 4; ++i)
      body[c.offset + i] = static_cast<std::uint8_t>(c.value >> (24 - 8 * i));
    std::string err;
    EXPECT_FALSE(Decode(body, Layout::kMac, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(PiPL, MalformedKnownPropertiesAreRefused) {
  struct Case {
    const char* what;
    const char (&key)[5];
    Bytes data;
  };
  const Case cases[] = {
      {"Pascal length past its data", "name", {10, 'a', 'b'}},
      {"empty Pascal string data", "eMNA", {}},
      {"short integer", "eVER", {0, 1}},
      {"short version pair", "ePVR", {0, 2}},
      {"short 16-bit", "eINF", {0}},
      {"Pascal entry point past its data", "ma64", {20, 'E'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropertyList list;
    Property p;
    p.key = FourCC(c.key);
    p.data = c.data;
    list.properties.push_back(p);
    std::string err;
    EXPECT_FALSE(ReadEffectProperties(list, Layout::kMac, &err));
    EXPECT_FALSE(err.empty());
  }
  // Unknown properties, and other vendors' ones, are skipped.
  PropertyList list;
  Property unknown;
  unknown.key = FourCC("zzzz");
  Property foreign;
  foreign.vendor = FourCC("ADBE");
  foreign.key = FourCC("name");
  foreign.data = {200};
  list.properties = {unknown, foreign};
  const auto e = ReadEffectProperties(list, Layout::kMac, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->property_count, 2u);
  EXPECT_EQ(e->name, "");
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

TEST(ResourceFile, MalformedFilesAreRefused) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  const Bytes good = WriteResourceFile(FourCC("PiPL"), 16000, data);
  ASSERT_EQ(*ReadResourceFile(good, FourCC("PiPL"), 16000, nullptr), data);
  const std::size_t map = 256 + 4 + data.size();
  const std::size_t types = map + 28, ref = types + 10;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      {"data area past the end", [](Bytes& b) { Put32(b, 8, 0xFFFFFF00u); }},
      {"data offset past the end", [](Bytes& b) { Put32(b, 0, 0xFFFFFFF0u); }},
      {"map past the end", [](Bytes& b) { Put32(b, 12, 0x10000u); }},
      {"map offset past the end", [](Bytes& b) { Put32(b, 4, 0xFFFFFFFFu); }},
      {"map too short", [](Bytes& b) { Put32(b, 12, 20); }},
      {"type list outside the map", [map](Bytes& b) { Put16(b, map + 24, 0xFFF0); }},
      {"too many types", [types](Bytes& b) { Put16(b, types, 40); }},
      {"reference list outside the map", [types](Bytes& b) { Put16(b, types + 8, 0x7000); }},
      {"too many references", [types](Bytes& b) { Put16(b, types + 6, 30); }},
      {"resource offset outside the data", [ref](Bytes& b) { b[ref + 5] = 0x7F; }},
      {"resource length past the data", [](Bytes& b) { Put32(b, 256, 8); }},
      {"resource length near 2^32", [](Bytes& b) { Put32(b, 256, 0xFFFFFFFFu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.spoil(b);
    std::string err;
    // "too many types/references" leave the wanted entry first, where it is
    // found before the reader reaches the counts' missing entries.
    const auto got = ReadResourceFile(b, FourCC("PiPL"), 16000, &err);
    if (std::strncmp(c.what, "too many", 8) == 0) {
      ASSERT_TRUE(got) << err;
      EXPECT_EQ(*got, data);
    } else {
      EXPECT_FALSE(got);
      EXPECT_FALSE(err.empty());
    }
  }
  // Every truncation fails.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(ReadResourceFile(Bytes(good.begin(), good.begin() + static_cast<long>(n)),
                                  FourCC("PiPL"), 16000, nullptr))
        << n;
  // A type or id that is not there.
  std::string err;
  EXPECT_FALSE(ReadResourceFile(good, FourCC("PICT"), 16000, &err));
  EXPECT_FALSE(ReadResourceFile(good, FourCC("PiPL"), 16001, &err));
  EXPECT_FALSE(err.empty());
}

// Random damage to resource files (Mac layout) and Windows PiPL bodies (the
// fuzz target searches further, for crashes): every refusal says why, and
// what still decodes is a list whose encoding decodes and encodes to the
// same bytes again (a Windows length read unpadded is written padded, once).
void ReadDamaged(const std::vector<Bytes>& mac_files, const Bytes& win, int runs) {
  std::mt19937 g(16000);
  int decoded = 0, refused = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    const bool windows = run % 3 == 2;
    Bytes b = windows ? win : mac_files[std::size_t(run) % mac_files.size()];
    const int flips = 1 + static_cast<int>(g() % 4);
    for (int i = 0; i < flips; ++i) b[g() % b.size()] = static_cast<std::uint8_t>(g());
    if (g() % 4 == 0) b.resize(g() % b.size());
    const Layout layout = windows ? Layout::kWindows : Layout::kMac;
    std::string err;
    std::optional<Bytes> body =
        windows ? std::optional<Bytes>(b) : ReadResourceFile(b, FourCC("PiPL"), 16000, &err);
    if (!body) {
      EXPECT_FALSE(err.empty());
      ++refused;
      continue;
    }
    const auto list = Decode(*body, layout, &err);
    if (!list) {
      EXPECT_FALSE(err.empty());
      ++refused;
      continue;
    }
    ++decoded;
    const Bytes encoded = Encode(*list, layout);
    const auto again = Decode(encoded, layout, &err);
    ASSERT_TRUE(again) << err;
    EXPECT_EQ(Encode(*again, layout), encoded);
    err.clear();
    if (!ReadEffectProperties(*list, layout, &err)) {
      EXPECT_FALSE(err.empty());
    }
  }
  // Both outcomes were seen: the damage neither always breaks the files nor
  // never does.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(refused, 100);
}

TEST(ResourceFile, RandomDamageIsRefusedWithAReasonOrReadsBackTheSame) {
  ReadDamaged({ReadFile(OSTRA_PIPL_RSRC_FILE)}, ReadFile(OSTRA_PIPL_WIN_BIN_FILE), 3000);
}

// The same with a file written by others' tools among the resource files.
TEST(ResourceFile, RandomDamageOfAThirdPartyFileIsRefusedOrReadsBackTheSame) {
  OSTRA_SHARED_FIXTURE(path, "third-party-pipl.rsrc");
  ReadDamaged({ReadFile(OSTRA_PIPL_RSRC_FILE), ReadFile(path.string())},
              ReadFile(OSTRA_PIPL_WIN_BIN_FILE), 3000);
}

}  // namespace
}  // namespace ostra::pipl
