// The fuzz targets' entry point, as libFuzzer calls it. Built with the
// driver in driver.cpp by default (a time-bounded mutation loop over seed
// files, under whatever sanitizers the build uses), or linked with libFuzzer
// (-DOSTRA_LIBFUZZER=ON with Clang).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
