// Fixtures made by others (PngSuite, a PiPL from someone else's plug-in) are
// not kept in the project: tests read them from ../shared/fixtures beside the
// source tree, as CI and every development machine have it. The environment
// variable OSTRA_SHARED_FIXTURES (or the CMake cache variable of that name)
// points elsewhere. Where the folder is absent a test that needs it skips
// with one line naming it; with OSTRA_REQUIRE_SHARED_FIXTURES=1 in the
// environment (CI sets it) it fails instead.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef OSTRA_SHARED_FIXTURES_DIR
#error "OSTRA_SHARED_FIXTURES_DIR must be defined by the build (ostra_shared_fixtures)"
#endif

namespace ostra::test {

inline std::filesystem::path SharedFixturesDir() {
  const char* env = std::getenv("OSTRA_SHARED_FIXTURES");
  return std::filesystem::path(env && *env ? env : OSTRA_SHARED_FIXTURES_DIR);
}

// A missing folder is a failure, not a skip.
inline bool SharedFixturesRequired() {
  const char* env = std::getenv("OSTRA_REQUIRE_SHARED_FIXTURES");
  return env && *env && std::strcmp(env, "0") != 0;
}

// `name` in the shared fixtures folder; empty when it is not there, with
// *missing set to the line that says so (naming the folder itself when that
// is what is missing).
inline std::filesystem::path SharedFixture(const std::string& name, std::string* missing) {
  const std::filesystem::path dir = SharedFixturesDir(), path = dir / name;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  const std::filesystem::path absent = std::filesystem::is_directory(dir, ec) ? path : dir;
  *missing = "outside fixtures not found: " + absent.string() +
             " (files made by others, read from ../shared/fixtures beside the source tree; "
             "OSTRA_SHARED_FIXTURES points elsewhere)";
  return {};
}

}  // namespace ostra::test

// Declares `var`, the path of `name` in the shared fixtures folder; where it
// is absent the test skips (fails under OSTRA_REQUIRE_SHARED_FIXTURES) with
// the line naming it.
#define OSTRA_SHARED_FIXTURE(var, name)                                                 \
  std::string var##_missing;                                                            \
  const std::filesystem::path var = ::ostra::test::SharedFixture(name, &var##_missing); \
  do {                                                                                  \
    if (!var.empty()) break;                                                            \
    if (::ostra::test::SharedFixturesRequired()) FAIL() << var##_missing;               \
    GTEST_SKIP() << var##_missing;                                                      \
  } while (0)
