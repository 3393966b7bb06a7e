// Checks of a plug-in's code file before the system's loader sees it: every
// part its headers describe must lie inside the file.
#include "fxhost/loader/module_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/fxhost/util.h"

namespace fxhost::test {
namespace {

// A minimal PE image: headers, one section whose raw data ends the file.
std::vector<std::uint8_t> MinimalPe() {
  std::vector<std::uint8_t> f(0x400, 0);
  auto put = [&f](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  f[0] = 'M', f[1] = 'Z';
  put(0x3C, 0x40, 4);                      // e_lfanew
  f[0x40] = 'P', f[0x41] = 'E';            // signature
  put(0x44, 0x8664, 2);                    // machine
  put(0x46, 1, 2);                         // one section
  put(0x54, 240, 2);                       // optional header size
  put(0x58, 0x20B, 2);                     // PE32+
  put(0x58 + 60, 0x200, 4);                // SizeOfHeaders
  const std::size_t section = 0x58 + 240;  // section table
  std::memcpy(&f[section], ".text\0\0\0", 8);
  put(section + 16, 0x200, 4);  // SizeOfRawData
  put(section + 20, 0x200, 4);  // PointerToRawData
  return f;
}

TEST(ModuleHeaders, PeSectionsAndHeadersMustLieInsideTheFile) {
  ModuleFormat format;
  std::string why;
  const auto pe = MinimalPe();
  EXPECT_TRUE(CheckModuleHeaders(pe, &format, &why)) << why;
  EXPECT_EQ(format, ModuleFormat::kPe);
  struct Cut {
    std::size_t size;
    const char* message;
  };
  for (const Cut& c : {Cut{0x3FF, "PE section .text"}, Cut{0x200, "PE section .text"},
                       Cut{0x150, "the PE headers end past"}, Cut{0x100, "PE optional header"},
                       Cut{0x50, "PE header"}, Cut{0x30, "DOS header"}}) {
    SCOPED_TRACE(c.size);
    const std::vector<std::uint8_t> cut(pe.begin(), pe.begin() + std::ptrdiff_t(c.size));
    EXPECT_FALSE(CheckModuleHeaders(cut, &format, &why));
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
  }
}

TEST(ModuleHeaders, ElfProgramHeadersAndSegmentsMustLieInsideTheFile) {
  ModuleFormat format;
  std::string why;
  const auto elf = ReadBytes(kPlugin);
  EXPECT_TRUE(CheckModuleHeaders(elf, &format, &why)) << why;
  EXPECT_EQ(format, ModuleFormat::kElf);
  const std::vector<std::uint8_t> headers_only(elf.begin(), elf.begin() + 64);
  EXPECT_FALSE(CheckModuleHeaders(headers_only, &format, &why));
  EXPECT_NE(why.find("program headers end past the end"), std::string::npos) << why;
  // Cut one byte short of the end of the furthest segment's data (where
  // that lies depends on the build: debug sections may follow it).
  auto read = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | elf[at + std::size_t(i)];
    return v;
  };
  const std::size_t phoff = read(0x20, 8), phentsize = read(0x36, 2), phnum = read(0x38, 2);
  std::uint64_t segments_end = 0;
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + i * phentsize;
    segments_end = std::max(segments_end, read(ph + 8, 8) + read(ph + 32, 8));
  }
  ASSERT_GT(segments_end, 64u);
  const std::vector<std::uint8_t> half(elf.begin(), elf.begin() + std::ptrdiff_t(segments_end - 1));
  EXPECT_FALSE(CheckModuleHeaders(half, &format, &why));
  EXPECT_NE(why.find("truncated: ELF segment"), std::string::npos) << why;
}

// MinimalPe() with a second section, .idata (RVA 0x3000, file offset 0x400),
// holding an import directory of one descriptor per name (the names from
// RVA 0x3100 on) and the all-zero descriptor that ends it.
std::vector<std::uint8_t> PeImporting(const std::vector<std::string>& dlls) {
  auto f = MinimalPe();
  f.resize(0x600, 0);
  auto put = [&f](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  put(0x46, 2, 2);                              // two sections
  put(0x58 + 108, 16, 4);                       // NumberOfRvaAndSizes
  put(0x58 + 120, 0x3000, 4);                   // the import directory's RVA...
  put(0x58 + 124, 20 * (dlls.size() + 1), 4);   // ...and size
  const std::size_t section = 0x58 + 240 + 40;  // the second section header
  std::memcpy(&f[section], ".idata\0\0", 8);
  put(section + 8, 0x200, 4);    // VirtualSize
  put(section + 12, 0x3000, 4);  // VirtualAddress
  put(section + 16, 0x200, 4);   // SizeOfRawData
  put(section + 20, 0x400, 4);   // PointerToRawData
  std::uint32_t name_rva = 0x3100;
  for (std::size_t i = 0; i < dlls.size(); ++i) {
    put(0x400 + 20 * i + 12, name_rva, 4);
    std::memcpy(&f[0x400 + (name_rva - 0x3000)], dlls[i].c_str(), dlls[i].size() + 1);
    name_rva += std::uint32_t(dlls[i].size() + 1);
  }
  return f;
}

// The DLLs a PE file imports, read from its import directory as an effect
// built with Visual C++ has it (its runtime's DLLs, KERNEL32.dll in two
// descriptors), each name once; a directory that cannot be followed is
// refused with a reason.
TEST(ModuleImports, PeImportDirectoryListsEachDllOnce) {
  const auto names = [](const std::vector<std::uint8_t>& file, std::string* why) {
    const ReadAt read = [&file](std::uint64_t at, void* out, std::size_t n) {
      if (at > file.size() || n > file.size() - at) return false;
      std::memcpy(out, file.data() + at, n);
      return true;
    };
    std::vector<std::string> list;
    return PeImportedLibraries(read, file.size(), &list, why) ? list
                                                              : std::vector<std::string>{"!"};
  };
  std::string why;
  EXPECT_EQ(names(PeImporting({"VCRUNTIME140.dll", "api-ms-win-crt-heap-l1-1-0.dll", "KERNEL32.dll",
                               "MSVCP140.dll", "kernel32.dll"}),
                  &why),
            (std::vector<std::string>{"VCRUNTIME140.dll", "api-ms-win-crt-heap-l1-1-0.dll",
                                      "KERNEL32.dll", "MSVCP140.dll"}))
      << why;
  EXPECT_EQ(names(PeImporting({}), &why), std::vector<std::string>{}) << why;
  EXPECT_EQ(names(MinimalPe(), &why), std::vector<std::string>{});  // no import directory

  struct Broken {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* message;
  };
  auto outside = MinimalPe();  // the import directory at 0x5000, in no section
  outside[0x58 + 108] = 16;
  outside[0x58 + 121] = 0x50;
  auto name_outside = PeImporting({"KERNEL32.dll"});
  name_outside[0x400 + 12 + 1] = 0x70;  // the name at RVA 0x7000
  auto no_end = PeImporting({});        // descriptors (of an empty name) up to the end of the file
  for (std::size_t at = 0x400; at + 20 <= no_end.size(); at += 20) {
    no_end[at] = 1;
    no_end[at + 12] = 0x04, no_end[at + 13] = 0x30;
  }
  const Broken broken[] = {
      {"directory outside the sections", outside, "import directory lies outside"},
      {"name outside the sections", name_outside, "names a DLL outside the file's sections"},
      {"no end", no_end, "runs past the end of the file"},
      {"not a PE file", std::vector<std::uint8_t>(64, 0), ""},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(names(b.file, &why), std::vector<std::string>{"!"});
    EXPECT_NE(why.find(b.message), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace fxhost::test
