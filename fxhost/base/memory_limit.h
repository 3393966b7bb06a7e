// The memory a host run may take for what it allocates on behalf of a
// plug-in or a file: the worlds and handles the effect asks for, the
// records of its parameters, the images read. Each is held to the limit
// before it is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace fxhost {

// The limit in bytes (0: none), and how messages name it after its amount
// ("8.0 GiB memory limit" unless the application says otherwise). Set once,
// before anything is read or rendered.
void SetMemoryLimit(std::uint64_t bytes, std::string name = "memory limit");
std::uint64_t MemoryLimit();
const std::string& MemoryLimitName();

// "8.0 GiB", "512.0 MiB", "640 bytes".
inline std::string BytesText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

// The end of a message about something over the limit: "more than the 8.0
// GiB memory limit", the limit named as `name` says.
inline std::string MoreThanLimitText(std::uint64_t limit, const std::string& name) {
  return "more than the " + BytesText(limit) + " " + name;
}
inline std::string MoreThanLimitText(std::uint64_t limit) {
  return MoreThanLimitText(limit, MemoryLimitName());
}

}  // namespace fxhost
