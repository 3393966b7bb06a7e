// What a system loader's message says of a library a module needs.
#include "fxhost/base/system_loader.h"

#include <gtest/gtest.h>

namespace fxhost {
namespace {

// Each message is paired with the library MissingLibraryOf must pull out: the name before "cannot
// open shared object file" (with or without a path in front) or after "Error loading shared
// library". Any other loader error gives an empty string.
TEST(ModuleImports, TheLibraryALinuxLoaderCouldNotFind) {
  const struct {
    const char* message;
    const char* library;
  } cases[] = {
      {"libfoo.so.1: cannot open shared object file: No such file or directory", "libfoo.so.1"},
      {"/p/x.so: libfoo.so.1: cannot open shared object file: No such file or directory",
       "libfoo.so.1"},
      {"Error loading shared library libfoo.so.1: No such file or directory (needed by /p/x.so)",
       "libfoo.so.1"},
      {"/p/x.so: undefined symbol: bar", ""},
      {"/p/x.so: invalid ELF header", ""},
  };
  // Streaming the message names the failing case.
  for (const auto& c : cases) EXPECT_EQ(MissingLibraryOf(c.message), c.library) << c.message;
}

}  // namespace
}  // namespace fxhost
