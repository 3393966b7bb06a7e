// Checks of a plug-in's code file made before the system's loader sees it:
// the file must be a module for this platform whose headers describe parts
// that lie inside the file. A loader maps what the headers promise, so a file
// cut short would otherwise fault inside the loader instead of being refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fxhost {

enum class ModuleFormat { kUnknown, kElf, kPe, kMachO };

// Reads n bytes at offset `at`; false when they cannot be read.
using ReadAt = std::function<bool(std::uint64_t at, void* out, std::size_t n)>;

// Recognises the format from the file's first bytes and checks its headers
// against `size`: an ELF's program headers, the segments they describe and
// its section header table; a PE's headers, section table and every
// section's raw data. Mach-O is recognised but not inspected further. Returns
// false with the reason in *why.
bool CheckModuleHeaders(const ReadAt& read, std::uint64_t size, ModuleFormat* format,
                        std::string* why);
bool CheckModuleHeaders(std::span<const std::uint8_t> file, ModuleFormat* format, std::string* why);

// The DLLs a PE file imports (its import directory), by the names it gives,
// in order, each once (compared with case aside). Returns false with *why
// when the headers or the directory cannot be read or point outside the
// file; a file without imports gives an empty list.
bool PeImportedLibraries(const ReadAt& read, std::uint64_t size, std::vector<std::string>* names,
                         std::string* why);

const char* ModuleFormatName(ModuleFormat format);  // "ELF", "PE", ...

// The format of loadable code on the platform fxhost is built for.
ModuleFormat NativeModuleFormat();

}  // namespace fxhost
