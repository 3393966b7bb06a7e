// PiPL encoding and decoding, and the classic resource file that carries a
// PiPL on macOS. Every read is bounds-checked against the input span: these
// bytes come from plug-in files we did not write.
#include "pipl/pipl.h"

#include <cstddef>
#include <stdexcept>

namespace ostra::pipl {
namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// Always returns false so a caller can write return Fail(...); error may be null, and the message
// is then dropped.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Rounds up to a multiple of four: 5 becomes 8, while 8 and 0 stay as they are.
constexpr std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Integer I/O in a given byte order. Readers assume the caller has checked
// that the bytes are there.
void PutBE(Bytes& out, std::uint32_t v, int bytes) {
  // Writes the low `bytes` bytes of v, most significant first: 0x1234 with bytes 2 gives 0x12 then
  // 0x34, and higher bits are dropped.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLE(Bytes& out, std::uint32_t v, int bytes) {
  // The same low bytes, least significant first: 0x1234 with bytes 2 gives 0x34 then 0x12.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put(Bytes& out, std::uint32_t v, int bytes, Layout layout) {
  layout == Layout::kMac ? PutBE(out, v, bytes) : PutLE(out, v, bytes);
}
std::uint32_t GetBE(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  // Each byte is shifted in after the earlier ones, so {0x12, 0x34} reads as 0x1234, where GetLE
  // below reads 0x3412.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t GetLE(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t Get(const std::uint8_t* p, int bytes, Layout layout) {
  return layout == Layout::kMac ? GetBE(p, bytes) : GetLE(p, bytes);
}

// Sequential reader over a span that refuses to step past its end.
class Reader {
 public:
  Reader(View bytes, Layout layout) : bytes_(bytes), layout_(layout) {}
  // Read and Take advance pos_ only after checking remaining(), and SkipAtMost clamps to it, so
  // pos_ never passes the end and this subtraction stays meaningful.
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool Read(int n, std::uint32_t* v) {
    // A short read leaves both the position and *v untouched.
    if (remaining() < static_cast<std::size_t>(n)) return false;
    *v = Get(bytes_.data() + pos_, n, layout_);
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool Take(std::size_t n, View* out) {
    if (remaining() < n) return false;
    *out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  // Skips up to n bytes; fewer when the input ends first.
  void SkipAtMost(std::size_t n) { pos_ += n < remaining() ? n : remaining(); }

 private:
  View bytes_;
  Layout layout_;
  std::size_t pos_ = 0;
};

// Four 4-byte fields per property; Decode uses it as the least size of a property when checking
// the declared count.
constexpr std::size_t kPropertyHeaderBytes = 16;  // vendor, key, id, length

// ---------------------------------------------------------------------------
// Property value helpers for BuildPropertyList / ReadEffectProperties
// ---------------------------------------------------------------------------

Property Make(const char (&key)[5], Bytes data) {
  Property p;
  p.key = FourCC(key);
  p.data = std::move(data);
  return p;
}

Bytes Int(std::uint32_t v, int bytes, Layout layout) {
  Bytes b;
  Put(b, v, bytes, layout);
  return b;
}

Bytes Pascal(const std::string& s) {
  // An over-long string throws instead of being cut, because its length must fit the single
  // leading byte.
  if (s.size() > 255) throw std::invalid_argument("PiPL string longer than 255 bytes: " + s);
  Bytes b(1 + s.size());
  b[0] = static_cast<std::uint8_t>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b[1 + i] = static_cast<std::uint8_t>(s[i]);
  return b;
}

Bytes CString(const std::string& s) {
  // The string's bytes plus one zero: "ab" becomes {'a', 'b', 0}.
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

bool ReadPascal(const Property& p, std::string* out, std::string* error) {
  // The length byte plus that many bytes must lie within the data, and trailing bytes such as
  // padding are ignored; for example, data {3, 'a', 'b'} fails because 3 + 1 > 3.
  if (p.data.empty() || std::size_t{p.data[0]} + 1 > p.data.size())
    return Fail(error, "property '" + FourCCText(p.key) + "': Pascal string runs past its data");
  out->assign(p.data.begin() + 1, p.data.begin() + 1 + p.data[0]);
  return true;
}

// A zero-terminated string; the terminator may be missing when the data
// ends exactly with the string.
void ReadCString(const Property& p, std::string* out) {
  out->clear();
  // Stops at the first zero, so padding after the terminator is never read and an embedded zero
  // cuts the string.
  for (std::uint8_t c : p.data) {
    if (c == 0) break;
    out->push_back(static_cast<char>(c));
  }
}

bool ReadInt(const Property& p, int bytes, Layout layout, std::uint32_t* v, std::string* error) {
  if (p.data.size() < static_cast<std::size_t>(bytes))
    return Fail(error, "property '" + FourCCText(p.key) + "': " + std::to_string(p.data.size()) +
                           " bytes of data, " + std::to_string(bytes) + " needed");
  *v = Get(p.data.data(), bytes, layout);
  return true;
}

// Two 16-bit integers, major then minor.
bool ReadVersionPair(const Property& p, Layout layout, std::uint16_t* major, std::uint16_t* minor,
                     std::string* error) {
  std::uint32_t unused = 0;
  // The 4-byte read only checks the size; the halves are then read from bytes 0 and 2, so Mac data
  // {0, 2, 0, 1} gives major 2 and minor 1.
  if (!ReadInt(p, 4, layout, &unused, error)) return false;
  *major = static_cast<std::uint16_t>(Get(p.data.data(), 2, layout));
  *minor = static_cast<std::uint16_t>(Get(p.data.data() + 2, 2, layout));
  return true;
}

// BuildPropertyList and ReadEffectProperties both consult these two key sets. A key in neither set
// is written as Pascal but skipped when read.
bool IsPascalEntryPoint(std::uint32_t key) {
  return key == FourCC("ma64") || key == FourCC("mi64") || key == FourCC("mach") ||
         key == FourCC("m68k") || key == FourCC("pwpc");
}
bool IsCStringEntryPoint(std::uint32_t key) {
  return key == FourCC("8664") || key == FourCC("wx86");
}

}  // namespace

std::string FourCCText(std::uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(code >> shift);
    // Printable ASCII is kept; any other byte becomes \x plus two uppercase hex digits, so a zero
    // byte shows as \x00.
    if (c >= 0x20 && c < 0x7F) {
      s.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      s += "\\x";
      s.push_back(kHex[c >> 4]);
      s.push_back(kHex[c & 0xF]);
    }
  }
  return s;
}

std::vector<std::uint8_t> Encode(const PropertyList& list, Layout layout) {
  Bytes out;
  // Decode reads this Windows-only leading word and the version field without checking their
  // values.
  if (layout == Layout::kWindows) Put(out, 1, 2, layout);  // reserved word
  Put(out, 0, 4, layout);                                  // version
  Put(out, static_cast<std::uint32_t>(list.properties.size()), 4, layout);
  for (const Property& p : list.properties) {
    const std::size_t padded = Align4(p.data.size());
    // Lengths are 32-bit fields, so a property whose padded size does not fit is refused with an
    // exception.
    if (padded > 0xFFFFFFFFu) throw std::length_error("PiPL property too large");
    Put(out, p.vendor, 4, layout);
    Put(out, p.key, 4, layout);
    Put(out, p.id, 4, layout);
    // Windows lengths count the padding; macOS lengths do not.
    Put(out, static_cast<std::uint32_t>(layout == Layout::kWindows ? padded : p.data.size()), 4,
        layout);
    // The data is followed by zeros up to a multiple of four. For example, 5 bytes get 3 zeros and
    // are written with length 8 on Windows and 5 on macOS.
    out.insert(out.end(), p.data.begin(), p.data.end());
    out.resize(out.size() + (padded - p.data.size()), 0);
  }
  return out;
}

std::optional<PropertyList> Decode(std::span<const std::uint8_t> body, Layout layout,
                                   std::string* error) {
  Reader r(body, layout);
  std::uint32_t reserved = 0, version = 0, count = 0;
  if (layout == Layout::kWindows && !r.Read(2, &reserved)) {
    Fail(error, "PiPL header truncated");
    return std::nullopt;
  }
  if (!r.Read(4, &version) || !r.Read(4, &count)) {
    Fail(error, "PiPL header truncated");
    return std::nullopt;
  }
  // Each property needs at least its header, so a count the body cannot
  // hold is refused before anything is reserved for it.
  if (count > r.remaining() / kPropertyHeaderBytes) {
    Fail(error, "PiPL declares " + std::to_string(count) + " properties, body holds at most " +
                    std::to_string(r.remaining() / kPropertyHeaderBytes));
    return std::nullopt;
  }
  PropertyList list;
  list.properties.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Property p;
    std::uint32_t length = 0;
    // Each property is four 4-byte fields in the layout's byte order, followed by exactly length
    // bytes of data.
    if (!r.Read(4, &p.vendor) || !r.Read(4, &p.key) || !r.Read(4, &p.id) || !r.Read(4, &length)) {
      Fail(error, "PiPL property " + std::to_string(i) + ": header truncated");
      return std::nullopt;
    }
    View data;
    if (!r.Take(length, &data)) {
      Fail(error, "PiPL property " + std::to_string(i) + " ('" + FourCCText(p.key) + "'): length " +
                      std::to_string(length) + " runs past the end");
      return std::nullopt;
    }
    // The bytes are copied so that the returned list does not depend on the input span's lifetime.
    p.data.assign(data.begin(), data.end());
    // An unpadded length is followed by padding; a padded one by none. The
    // last property's padding may be cut off by the end of the resource.
    r.SkipAtMost(Align4(length) - length);
    list.properties.push_back(std::move(p));
  }
  return list;
}

std::vector<std::uint8_t> WriteResourceFile(std::uint32_t type, std::int16_t id,
                                            std::span<const std::uint8_t> data) {
  // Each resource in the data area is a 4-byte big-endian length followed by its bytes, so this
  // single resource's bytes start at 260.
  constexpr std::uint32_t kDataOffset = 256;  // header, then space reserved by convention
  // The map holds a 16-byte header copy, a 4-byte next handle, 2-byte file reference, attributes,
  // type-list and name-list offsets, a 2-byte type count, an 8-byte type entry and a 12-byte
  // reference, for 50 in all.
  constexpr std::uint32_t kMapLength = 16 + 4 + 2 + 2 + 2 + 2 + 2 + 8 + 12;
  // Keeps data_length, which is the data plus its 4-byte prefix, at most 0xFFFFFF.
  if (data.size() > 0xFFFFFFu - 4) throw std::length_error("resource too large");
  const auto data_length = static_cast<std::uint32_t>(4 + data.size());
  // The map follows the data area directly: with 10 bytes of data, data_length is 14 and the map
  // starts at 270.
  const std::uint32_t map_offset = kDataOffset + data_length;

  Bytes header;
  PutBE(header, kDataOffset, 4);
  PutBE(header, map_offset, 4);
  PutBE(header, data_length, 4);
  PutBE(header, kMapLength, 4);

  Bytes out = header;
  out.resize(kDataOffset, 0);
  PutBE(out, static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());

  out.insert(out.end(), header.begin(), header.end());  // map: copy of the header
  PutBE(out, 0, 4);                                     // next map handle
  PutBE(out, 0, 2);                                     // file reference number
  PutBE(out, 0, 2);                                     // attributes
  // 28 is the size of everything before the type list (16 + 4 + 2 + 2 + 2 + 2). The name-list
  // offset of kMapLength points at the map's end.
  PutBE(out, 28, 2);                                    // type list, from the map start
  PutBE(out, kMapLength, 2);                            // name list (empty)
  PutBE(out, 0, 2);                                     // types - 1
  PutBE(out, type, 4);
  PutBE(out, 0, 2);   // resources of this type - 1
  // 10 skips the 2-byte type count and this 8-byte type entry, so it lands on the one reference
  // that follows.
  PutBE(out, 10, 2);  // reference list, from the type list start
  PutBE(out, static_cast<std::uint16_t>(id), 2);
  PutBE(out, 0xFFFF, 2);  // no name
  PutBE(out, 0, 1);       // attributes
  PutBE(out, 0, 3);       // data offset within the data area
  PutBE(out, 0, 4);       // reserved
  return out;
}

std::optional<std::vector<std::uint8_t>> ReadResourceFile(std::span<const std::uint8_t> file,
                                                          std::uint32_t type, std::int16_t id,
                                                          std::string* error) {
  auto fail = [&](std::string m) {
    Fail(error, "resource file: " + std::move(m));
    return std::nullopt;
  };
  // Offsets and lengths are kept in 64 bits, so sums of two 32-bit fields such as data_off +
  // data_len cannot wrap before they are compared with the file size.
  const std::uint64_t size = file.size();
  if (size < 16) return fail("shorter than its 16-byte header");
  const std::uint64_t data_off = GetBE(&file[0], 4), map_off = GetBE(&file[4], 4);
  const std::uint64_t data_len = GetBE(&file[8], 4), map_len = GetBE(&file[12], 4);
  if (data_off + data_len > size) return fail("data area runs past the end of the file");
  if (map_off + map_len > size) return fail("resource map runs past the end of the file");
  // At least 30 bytes, so the type-list offset at map bytes 24 and 25 can be read.
  if (map_len < 30) return fail("resource map too short");
  const View map = file.subspan(map_off, map_len);

  const std::uint64_t type_list = GetBE(&map[24], 2);
  if (type_list + 2 > map_len) return fail("type list outside the map");
  const std::uint32_t type_count_m1 = GetBE(&map[type_list], 2);
  // 0xFFFF stands for an empty map.
  const std::uint32_t type_count = type_count_m1 == 0xFFFF ? 0 : type_count_m1 + 1;
  // Each type entry is 8 bytes after the 2-byte count: the type code, its resource count minus
  // one, and the offset of its reference list from the type list.
  for (std::uint32_t t = 0; t < type_count; ++t) {
    const std::uint64_t entry = type_list + 2 + std::uint64_t{t} * 8;
    if (entry + 8 > map_len) return fail("type list runs past the end of the map");
    if (GetBE(&map[entry], 4) != type) continue;
    const std::uint32_t ref_count = GetBE(&map[entry + 4], 2) + 1;
    const std::uint64_t refs = type_list + GetBE(&map[entry + 6], 2);
    for (std::uint32_t k = 0; k < ref_count; ++k) {
      const std::uint64_t ref = refs + std::uint64_t{k} * 12;
      // A reference is 12 bytes: the id at 0, the name offset at 2, attributes at 4 and a 3-byte
      // data offset at 5, which is relative to the data area.
      if (ref + 12 > map_len) return fail("reference list runs past the end of the map");
      if (static_cast<std::int16_t>(GetBE(&map[ref], 2)) != id) continue;
      const std::uint64_t res_off = GetBE(&map[ref + 5], 3);
      // Checking res_off + 4 first means data_len - res_off - 4 below cannot underflow. With
      // data_len 14 and res_off 0, a len of 10 passes and 11 fails.
      if (res_off + 4 > data_len) return fail("resource data outside the data area");
      const std::uint64_t start = data_off + res_off + 4;
      const std::uint64_t len = GetBE(&file[data_off + res_off], 4);
      if (len > data_len - res_off - 4) return fail("resource length runs past the data area");
      return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(start),
                                       file.begin() + static_cast<std::ptrdiff_t>(start + len));
    }
  }
  return fail("no resource '" + FourCCText(type) + "' " + std::to_string(id));
}

PropertyList BuildPropertyList(const EffectProperties& props, Layout layout) {
  PropertyList list;
  auto& v = list.properties;
  v.push_back(Make("kind", Int(props.kind, 4, layout)));
  v.push_back(Make("name", Pascal(props.name)));
  v.push_back(Make("catg", Pascal(props.category)));
  // Each entry point takes its string form from IsCStringEntryPoint, and a Pascal name over 255
  // bytes throws.
  for (const auto& [key, name] : props.entry_points) {
    Property p;
    p.key = key;
    p.data = IsCStringEntryPoint(key) ? CString(name) : Pascal(name);
    v.push_back(std::move(p));
  }
  // Major then minor, 2 bytes each in the layout's order, which is the shape ReadVersionPair reads
  // back.
  Bytes pvr = Int(props.pipl_version_major, 2, layout),
        svr = Int(props.spec_version_major, 2, layout);
  Put(pvr, props.pipl_version_minor, 2, layout);
  Put(svr, props.spec_version_minor, 2, layout);
  v.push_back(Make("ePVR", std::move(pvr)));
  v.push_back(Make("eSVR", std::move(svr)));
  v.push_back(Make("eVER", Int(props.version, 4, layout)));
  v.push_back(Make("eINF", Int(props.info_flags, 2, layout)));
  v.push_back(Make("eGLO", Int(props.global_outflags, 4, layout)));
  v.push_back(Make("eGL2", Int(props.global_outflags2, 4, layout)));
  v.push_back(Make("eMNA", Pascal(props.match_name)));
  v.push_back(Make("aeFL", Int(props.reserved_info, 4, layout)));
  v.push_back(Make("eURL", Pascal(props.support_url)));
  return list;
}

std::optional<EffectProperties> ReadEffectProperties(const PropertyList& list, Layout layout,
                                                     std::string* error) {
  EffectProperties e;
  // Counts every property, including those of other vendors that the loop skips.
  e.property_count = list.properties.size();
  for (const Property& p : list.properties) {
    if (p.vendor != FourCC("8BIM")) continue;
    bool ok = true;
    std::uint32_t b = 0;
    // A repeated key overwrites the earlier value, except entry points, which accumulate in order.
    switch (p.key) {
      case FourCC("kind"):
        ok = ReadInt(p, 4, layout, &e.kind, error);
        break;
      case FourCC("name"):
        ok = ReadPascal(p, &e.name, error);
        break;
      case FourCC("catg"):
        ok = ReadPascal(p, &e.category, error);
        break;
      case FourCC("eMNA"):
        ok = ReadPascal(p, &e.match_name, error);
        break;
      case FourCC("eURL"):
        ok = ReadPascal(p, &e.support_url, error);
        break;
      case FourCC("ePVR"):
        ok = ReadVersionPair(p, layout, &e.pipl_version_major, &e.pipl_version_minor, error);
        break;
      case FourCC("eSVR"):
        ok = ReadVersionPair(p, layout, &e.spec_version_major, &e.spec_version_minor, error);
        break;
      case FourCC("eVER"):
        ok = ReadInt(p, 4, layout, &e.version, error);
        break;
      case FourCC("eGLO"):
        ok = ReadInt(p, 4, layout, &e.global_outflags, error);
        break;
      case FourCC("eGL2"):
        ok = ReadInt(p, 4, layout, &e.global_outflags2, error);
        break;
      case FourCC("aeFL"):
        ok = ReadInt(p, 4, layout, &e.reserved_info, error);
        break;
      case FourCC("eINF"):
        // A 16-bit value; Windows files also store it as a 32-bit one, which
        // reads the same in little-endian order.
        if (layout == Layout::kWindows && p.data.size() >= 4) {
          ok = ReadInt(p, 4, layout, &e.info_flags, error);
        } else {
          ok = ReadInt(p, 2, layout, &b, error);
          e.info_flags = b;
        }
        break;
      default:
        // Unknown keys leave ok true and are skipped. A malformed Pascal entry point stops the
        // whole read, while a zero-terminated one cannot fail.
        if (IsPascalEntryPoint(p.key)) {
          std::string s;
          ok = ReadPascal(p, &s, error);
          if (ok) e.entry_points.emplace_back(p.key, std::move(s));
        } else if (IsCStringEntryPoint(p.key)) {
          std::string s;
          ReadCString(p, &s);
          e.entry_points.emplace_back(p.key, std::move(s));
        }
        break;
    }
    // The first malformed property ends the read, and the failing helper has already set error.
    if (!ok) return std::nullopt;
  }
  return e;
}

}  // namespace ostra::pipl
