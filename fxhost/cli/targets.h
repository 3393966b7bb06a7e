// Where render outputs go, and what they must not touch: how a target is
// written (replaced through a temporary file, or written in place when it is
// a device or a pipe), whether two names are one file, and how much memory
// the machine has.
#pragma once

#include <cstdint>
#include <string>

#include "fxhost/cli/options.h"
#include "fxhost/images/image_files.h"

namespace fxhost::cli {

// Decides how `target` is written. *real is the file to replace (a symbolic
// link's final target, so that the link stays) and *in_place is false for a
// new name or a regular file; *in_place is true (and *real is `target`) for a
// character device or a named pipe, which are written as they are. Returns
// false with *why for what cannot be written: a directory, a block device, a
// socket, a link to nothing.
bool ResolveTarget(const std::string& target, std::string* real, bool* in_place, std::string* why);

// The format `path` is written in: by its extension (OutputFormat), and PNG
// for a device or named pipe without one (--out /dev/stdout). A format of 8
// bits per channel (JPEG) takes renders of that depth only.
bool TargetFormat(const std::string& path, Depth depth, FileFormat* format, std::string* error);

// --compression and --quality checked against the output's format and put
// into `settings`; false with *error naming what the format takes.
bool CompressionSettings(FileFormat format, const RenderOptions& o, WriteSettings* settings,
                         std::string* error);

// What identifies the file `path` names, to compare names: its device and
// inode (volume and file index on Windows) for a file that exists, its
// absolute, normalised path for a name not yet created.
std::string FileKey(const std::string& path);

// The machine's physical memory in bytes (0 when it cannot be told).
std::uint64_t PhysicalMemory();

}  // namespace fxhost::cli
