// The plug-in property list (PiPL): how a host discovers an effect. One
// in-memory model, and the two byte layouts it is stored in: the Windows
// resource (little-endian, reserved word, padded lengths) and the macOS
// resource (big-endian, unpadded lengths) inside a classic resource file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostra::pipl {

enum class Layout { kWindows, kMac };

// A four-character code as the integer whose big-endian bytes spell it:
// FourCC("8BIM") == 0x3842494D.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
std::string FourCCText(std::uint32_t code);

// One property. `data` holds the property's bytes exactly as stored in the
// layout it came from or is going to (integers in that layout's byte order),
// without the padding to 4 bytes.
struct Property {
  std::uint32_t vendor = FourCC("8BIM");
  std::uint32_t key = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
};

struct PropertyList {
  std::vector<Property> properties;
};

// Body of a 'PiPL' resource in the given layout, and back. Decode accepts
// lengths written padded or unpadded and refuses truncated or inconsistent
// input with a message in *error.
// Decode takes each property's data as its length field gives it, so data
// read with a padded length (the Windows convention) keeps its padding;
// ReadEffectProperties reads values from the front and ignores it.
std::vector<std::uint8_t> Encode(const PropertyList& list, Layout layout);
std::optional<PropertyList> Decode(std::span<const std::uint8_t> body, Layout layout,
                                   std::string* error);

// Classic resource file (a resource fork kept as a plain file, the macOS
// bundle's Contents/Resources/*.rsrc): one resource written, one looked up.
std::vector<std::uint8_t> WriteResourceFile(std::uint32_t type, std::int16_t id,
                                            std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> ReadResourceFile(std::span<const std::uint8_t> file,
                                                          std::uint32_t type, std::int16_t id,
                                                          std::string* error);

// The properties an effect's PiPL carries, read into plain values.
struct EffectProperties {
  std::uint32_t kind = 0;  // 'eFKT' for an effect
  std::string name;        // Pascal string contents (trailing NULs kept)
  std::string category;
  std::vector<std::pair<std::uint32_t, std::string>> entry_points;  // '8664', 'ma64', 'mi64'
  std::uint16_t pipl_version_major = 0, pipl_version_minor = 0;     // 'ePVR'
  std::uint16_t spec_version_major = 0, spec_version_minor = 0;     // 'eSVR'
  std::uint32_t version = 0;                                        // 'eVER'
  std::uint32_t info_flags = 0;                                     // 'eINF'
  std::uint32_t global_outflags = 0;                                // 'eGLO'
  std::uint32_t global_outflags2 = 0;                               // 'eGL2'
  std::string match_name;                                           // 'eMNA'
  std::uint32_t reserved_info = 0;                                  // 'aeFL'
  std::string support_url;                                          // 'eURL'
  std::size_t property_count = 0;
};

// The effect's properties as a list in the order hosts expect: kind, name,
// category, the entry points, ePVR, eSVR, eVER, eINF, eGLO, eGL2, eMNA, aeFL,
// eURL; integers in the layout's byte order.
PropertyList BuildPropertyList(const EffectProperties& props, Layout layout);

// Reads the known properties of a decoded list (integers in the layout's byte
// order); unknown properties are skipped, malformed known ones are an error.
std::optional<EffectProperties> ReadEffectProperties(const PropertyList& list, Layout layout,
                                                     std::string* error);

}  // namespace ostra::pipl
