/*
 * Checks that a plug-in's code file is an ELF or PE module whose headers describe only bytes
 * inside the file, before a system loader maps it, and lists the DLLs a PE file imports. Every
 * check reads through a ReadAt callback, so the same code runs over an open file or an in-memory
 * span. CheckModuleHeaders picks the format from the first four bytes and hands off to CheckElf or
 * CheckPe. PeImportedLibraries reruns those checks, then walks the import directory, using
 * PeOffsetOf to turn addresses into file offsets. Each failure returns false with its reason
 * stored through SetError.
 */
#include "fxhost/loader/module_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

// Little-endian fields, read from a header already in memory.
std::uint64_t Le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  // Starts at the highest byte and shifts each lower one in, so bytes {0x34, 0x12} with bytes = 2
  // give 0x1234; at most 8 bytes fit.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// [at, at + n) lies inside a file of `size` bytes (no overflow).
bool Inside(std::uint64_t at, std::uint64_t n, std::uint64_t size) {
  // at <= size is tested first, so size - at cannot wrap. With at = 10, n = UINT64_MAX and size =
  // 20, this is false, while at + n would wrap to 9 and pass.
  return at <= size && n <= size - at;
}

std::string Hex(std::uint64_t v) {
  char buf[24];
  // "0x" and sixteen hex digits, plus the terminator, fit in 24 bytes.
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Sets *why and returns false, for one-line failure returns.
bool SetError(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

bool CheckElf(const ReadAt& read, std::uint64_t size, std::string* why) {
  std::uint8_t h[64];
  if (size < sizeof h || !read(0, h, sizeof h)) return SetError(why, "the ELF header is cut short");
  // Byte 4 is the ELF class (2: 64-bit) and byte 5 the data encoding (1: little-endian); every
  // later field is read little-endian.
  if (h[4] != 2 || h[5] != 1)
    return SetError(why, "not a 64-bit little-endian ELF file, which this host cannot load");
  // e_type 3 is a shared object (ET_DYN).
  if (Le(h + 16, 2) != 3) return SetError(why, "an ELF file that is not a shared object");
  const std::uint64_t phoff = Le(h + 32, 8), shoff = Le(h + 40, 8);
  const std::uint64_t phentsize = Le(h + 54, 2), phnum = Le(h + 56, 2);
  const std::uint64_t shentsize = Le(h + 58, 2), shnum = Le(h + 60, 2);
  if (phnum == 0) return SetError(why, "an ELF file without program headers");
  // 56 is the ELF64 program header size; the field offsets read below assume it.
  if (phentsize != 56) return SetError(why, "ELF program headers of an unknown size");
  // phnum is a 16-bit field, so phnum × 56 cannot overflow.
  if (!Inside(phoff, phnum * phentsize, size))
    return SetError(why, "truncated: the ELF program headers end past the end of the file");
  for (std::uint64_t i = 0; i < phnum; ++i) {
    std::uint8_t ph[56];
    if (!read(phoff + i * phentsize, ph, sizeof ph))
      return SetError(why, "the ELF program headers cannot be read");
    // p_offset and p_filesz. A segment with no file bytes (filesz 0) has nothing to check.
    const std::uint64_t offset = Le(ph + 8, 8), filesz = Le(ph + 32, 8);
    if (filesz != 0 && !Inside(offset, filesz, size))
      return SetError(why, "truncated: ELF segment " + std::to_string(i) + " (bytes " +
                               Hex(offset) + " to " + Hex(offset + filesz) +
                               ") ends past the end of the file (" + std::to_string(size) +
                               " bytes)");
  }
  // A zero offset or count means there is no section table. Both factors are 16-bit, so the
  // product cannot overflow.
  if (shoff != 0 && shnum != 0 && !Inside(shoff, shnum * shentsize, size))
    return SetError(why, "truncated: the ELF section headers end past the end of the file");
  return true;
}

bool CheckPe(const ReadAt& read, std::uint64_t size, std::string* why) {
  std::uint8_t dos[64];
  if (size < sizeof dos || !read(0, dos, sizeof dos))
    return SetError(why, "truncated: the DOS header is cut short");
  // e_lfanew: the file offset of the "PE\0\0" signature.
  const std::uint64_t nt = Le(dos + 0x3C, 4);
  // 4 signature bytes plus the 20-byte COFF file header.
  std::uint8_t coff[24];  // signature and file header
  if (!Inside(nt, sizeof coff, size) || !read(nt, coff, sizeof coff))
    return SetError(why, "truncated: the PE header lies past the end of the file");
  if (std::memcmp(coff, "PE\0\0", 4) != 0) return SetError(why, "an MZ file without a PE header");
  const std::uint64_t sections = Le(coff + 6, 2), opt_size = Le(coff + 20, 2);
  const std::uint64_t opt = nt + sizeof coff;
  // Needs at least 64 bytes so that the fixed read below stays inside the optional header.
  if (opt_size < 64 || !Inside(opt, opt_size, size))
    return SetError(why, "truncated: the PE optional header lies past the end of the file");
  std::uint8_t o[64];
  if (!read(opt, o, sizeof o)) return SetError(why, "the PE optional header cannot be read");
  // 0x20B is the PE32+ (64-bit) optional-header magic.
  if (Le(o, 2) != 0x20B) return SetError(why, "not a 64-bit PE file, which this host cannot load");
  // SizeOfHeaders, at offset 60 of the optional header.
  if (Le(o + 60, 4) > size)
    return SetError(why, "truncated: the PE headers end past the end of the file");
  const std::uint64_t table = opt + opt_size;
  if (!Inside(table, sections * 40, size))
    return SetError(why, "truncated: the PE section table ends past the end of the file");
  for (std::uint64_t i = 0; i < sections; ++i) {
    std::uint8_t s[40];
    if (!read(table + i * 40, s, sizeof s))
      return SetError(why, "the PE section table cannot be read");
    // SizeOfRawData and PointerToRawData; a section without raw data occupies no file bytes.
    const std::uint64_t raw_size = Le(s + 16, 4), raw_at = Le(s + 20, 4);
    if (raw_size != 0 && !Inside(raw_at, raw_size, size)) {
      // Section names are 8 bytes and need not end in a zero, so they are copied into a zeroed
      // 9-byte buffer.
      char name[9] = {};
      std::memcpy(name, s, 8);
      return SetError(why, std::string("truncated: PE section ") + name + " (bytes " + Hex(raw_at) +
                               " to " + Hex(raw_at + raw_size) +
                               ") ends past the end of the file (" + std::to_string(size) +
                               " bytes)");
    }
  }
  return true;
}

// The file offset of a PE image's relative virtual address `rva`, through
// the section that holds it.
bool PeOffsetOf(const ReadAt& read, std::uint64_t table, std::uint64_t sections, std::uint64_t rva,
                std::uint64_t* offset) {
  for (std::uint64_t i = 0; i < sections; ++i) {
    std::uint8_t s[40];
    if (!read(table + i * 40, s, sizeof s)) return false;
    const std::uint64_t virtual_size = Le(s + 8, 4), address = Le(s + 12, 4);
    const std::uint64_t raw_size = Le(s + 16, 4), raw_at = Le(s + 20, 4);
    // A section spans the larger of its virtual and raw sizes. For address 0x1000 and raw_at
    // 0x400, rva 0x1010 maps to offset 0x410.
    if (rva >= address && rva - address < std::max(virtual_size, raw_size)) {
      if (rva - address >= raw_size) return false;  // no bytes in the file
      *offset = raw_at + (rva - address);
      return true;
    }
  }
  return false;
}

}  // namespace

bool PeImportedLibraries(const ReadAt& read, std::uint64_t size, std::vector<std::string>* names,
                         std::string* why) {
  names->clear();
  ModuleFormat format;
  // The full header checks run first, so the offsets read below come from a file whose headers
  // were found inside it.
  if (!CheckModuleHeaders(read, size, &format, why)) return false;
  if (format != ModuleFormat::kPe) return SetError(why, "not a PE file");
  std::uint8_t dos[64], coff[24], o[128];
  if (!read(0, dos, sizeof dos)) return SetError(why, "the DOS header cannot be read");
  const std::uint64_t nt = Le(dos + 0x3C, 4);
  if (!read(nt, coff, sizeof coff)) return SetError(why, "the PE header cannot be read");
  const std::uint64_t sections = Le(coff + 6, 2), opt_size = Le(coff + 20, 2);
  const std::uint64_t opt = nt + sizeof coff, table = opt + opt_size;
  // PE32+: the data directories follow their count at offset 108; the
  // import directory is the second.
  if (opt_size < sizeof o || !read(opt, o, sizeof o)) return true;  // no directories
  // NumberOfRvaAndSizes: with fewer than 2 entries there is no import directory.
  if (Le(o + 108, 4) < 2) return true;
  const std::uint64_t rva = Le(o + 120, 4);
  if (rva == 0) return true;
  std::uint64_t at = 0;
  if (!PeOffsetOf(read, table, sections, rva, &at))
    return SetError(why, "the PE import directory lies outside the file's sections");
  // Descriptors of 20 bytes, the last all zero; the name's address at 12.
  for (int i = 0; i < 4096; ++i, at += 20) {
    std::uint8_t d[20];
    if (!Inside(at, sizeof d, size) || !read(at, d, sizeof d))
      return SetError(why, "the PE import directory runs past the end of the file");
    if (std::all_of(d, d + sizeof d, [](std::uint8_t b) { return b == 0; })) return true;
    std::uint64_t name_at = 0;
    if (!PeOffsetOf(read, table, sections, Le(d + 12, 4), &name_at))
      return SetError(why, "a PE import names a DLL outside the file's sections");
    std::string name;
    // Reads the DLL name one byte at a time, stopping at its zero byte, at the end of the file or
    // at 256 characters.
    for (char c = 0; name.size() < 256; name += c)
      if (!Inside(name_at + name.size(), 1, size) || !read(name_at + name.size(), &c, 1) || !c)
        break;
    // Compares names with case aside, so "KERNEL32.dll" and "kernel32.DLL" are listed once, in the
    // spelling seen first.
    const auto same = [&name](const std::string& n) {
      return n.size() == name.size() &&
             std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
             });
    };
    if (!name.empty() && std::none_of(names->begin(), names->end(), same)) names->push_back(name);
  }
  return SetError(why, "the PE import directory has no end");
}

const char* ModuleFormatName(ModuleFormat format) {
  switch (format) {
    case ModuleFormat::kElf:
      return "ELF";
    case ModuleFormat::kPe:
      return "PE (Windows)";
    case ModuleFormat::kMachO:
      return "Mach-O (macOS)";
    default:
      return "unknown";
  }
}

ModuleFormat NativeModuleFormat() {
#if defined(_WIN32)
  return ModuleFormat::kPe;
#elif defined(__APPLE__)
  return ModuleFormat::kMachO;
#else
  return ModuleFormat::kElf;
#endif
}

// The format is set before the detailed checks, so a caller still learns it when the headers then
// fail.
bool CheckModuleHeaders(const ReadAt& read, std::uint64_t size, ModuleFormat* format,
                        std::string* why) {
  *format = ModuleFormat::kUnknown;
  std::uint8_t magic[4] = {};
  if (size < sizeof magic || !read(0, magic, sizeof magic))
    return SetError(why,
                    "the file is too short to be a module (" + std::to_string(size) + " bytes)");
  // The literal is split because "\x7FELF" would read the E as part of the hex escape.
  if (std::memcmp(magic,
                  "\x7F"
                  "ELF",
                  4) == 0) {
    *format = ModuleFormat::kElf;
    return CheckElf(read, size, why);
  }
  if (magic[0] == 'M' && magic[1] == 'Z') {
    *format = ModuleFormat::kPe;
    return CheckPe(read, size, why);
  }
  const std::uint32_t m = std::uint32_t(Le(magic, 4));
  // The 64-bit Mach-O magic and the universal-binary magic in either byte order, read
  // little-endian. Mach-O is only recognised here, never checked further.
  if (m == 0xFEEDFACF || m == 0xCAFEBABE || m == 0xBEBAFECA) {
    *format = ModuleFormat::kMachO;
    return true;
  }
  return SetError(why, "not a module (neither ELF, PE nor Mach-O)");
}

bool CheckModuleHeaders(std::span<const std::uint8_t> file, ModuleFormat* format,
                        std::string* why) {
  // Each read is bounds-checked against the span before copying, so a header that points past the
  // end reads as a failure.
  const ReadAt read = [file](std::uint64_t at, void* out, std::size_t n) {
    if (!Inside(at, n, file.size())) return false;
    std::memcpy(out, file.data() + at, n);
    return true;
  };
  return CheckModuleHeaders(read, file.size(), format, why);
}

}  // namespace fxhost
