// Prints the effect properties of a PiPL as JSON, read with the project's own
// PiPL reader: a macOS resource file (.rsrc, resource 'PiPL' 16000) or, with
// --windows, a Windows resource body. Native tool for checking the PiPL that
// the cross builds package.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipl/pipl.h"

namespace {

using ostra::pipl::FourCCText;

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Prints the message to stderr and returns 1, so main can return it as the exit status.
int Fail(const std::string& what) {
  std::fprintf(stderr, "pipl_dump: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The Windows layout is chosen only for exactly two arguments with --windows first; the file is
  // always the last argument.
  const bool windows = argc == 3 && std::string(argv[1]) == "--windows";
  if (argc != 2 && !windows) return Fail("usage: pipl_dump [--windows] FILE");
  std::ifstream in(argv[argc - 1], std::ios::binary);
  if (!in) return Fail(std::string("cannot read ") + argv[argc - 1]);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  std::string error;
  const auto layout = windows ? ostra::pipl::Layout::kWindows : ostra::pipl::Layout::kMac;
  // A macOS file is first unwrapped to the body of resource 'PiPL' 16000. A Windows input is
  // already the body and is decoded as it stands.
  if (!windows) {
    auto body = ostra::pipl::ReadResourceFile(bytes, ostra::pipl::FourCC("PiPL"), 16000, &error);
    if (!body) return Fail("no PiPL resource: " + error);
    bytes = std::move(*body);
  }
  const auto list = ostra::pipl::Decode(bytes, layout, &error);
  if (!list) return Fail("undecodable PiPL: " + error);
  const auto p = ostra::pipl::ReadEffectProperties(*list, layout, &error);
  if (!p) return Fail("unreadable properties: " + error);

  // The list starts as "[" and the printf format adds the closing "]". A separator is added only
  // once the text is longer than that opening bracket. The entry points are built the same way
  // with "{", and the format closes them with "}".
  std::string keys = "[";
  for (const auto& prop : list->properties)
    keys += (keys.size() > 1 ? ", " : "") + Json(FourCCText(prop.key));
  std::string entries = "{";
  for (const auto& [cpu, name] : p->entry_points)
    entries += (entries.size() > 1 ? ", " : "") + Json(FourCCText(cpu)) + ": " + Json(name);
  // Every number is printed in decimal with %u, including the flag words.
  std::printf(
      "{\"keys\": %s],\n \"kind\": %s, \"name\": %s, \"category\": %s,\n"
      " \"entry_points\": %s},\n \"pipl_version\": [%u, %u], \"spec_version\": [%u, %u],\n"
      " \"version\": %u, \"info_flags\": %u, \"global_outflags\": %u, \"global_outflags2\": %u,\n"
      " \"match_name\": %s, \"reserved_info\": %u, \"support_url\": %s}\n",
      keys.c_str(), Json(FourCCText(p->kind)).c_str(), Json(p->name).c_str(),
      Json(p->category).c_str(), entries.c_str(), p->pipl_version_major, p->pipl_version_minor,
      p->spec_version_major, p->spec_version_minor, p->version, p->info_flags, p->global_outflags,
      p->global_outflags2, Json(p->match_name).c_str(), p->reserved_info,
      Json(p->support_url).c_str());
  return 0;
}
