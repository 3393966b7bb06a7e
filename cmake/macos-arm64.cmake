# Cross toolchain for macOS arm64 through `zig c++` (clang with zig's own
# macOS libc stubs and libc++), so no Apple SDK is needed. zig links dynamic
# libraries but not Mach-O bundles, so the plug-in's code is an arm64 dylib
# inside the .plugin bundle (hosts load either kind); see
# cmake/PluginPackaging.cmake. On a Mac, build natively instead: the same
# presets with Apple's compiler and no toolchain file give a real bundle.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 20.0)

set(_ostra_zig ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_CXX_COMPILER ${_ostra_zig}/c++)
set(CMAKE_AR ${_ostra_zig}/ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_ostra_zig}/ranlib CACHE FILEPATH "Archive indexer")
# No Apple SDK: keep CMake from asking xcrun/xcode-select for a sysroot or
# adding -arch/-isysroot, which zig's driver does not take.
set(CMAKE_OSX_SYSROOT "" CACHE STRING "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig/no-sysroot)

# Everything hidden by default (zig's linker takes no exported-symbols list):
# only what is marked for export, the plug-in's two entry points, is exported.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Tells cmake/PluginPackaging.cmake to lay the bundle out by hand around a
# dylib rather than use CMake's BUNDLE support.
set(OSTRA_ZIG_MACOS ON)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig/rules.cmake)
