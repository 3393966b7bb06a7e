# Cross toolchain for arm64 Linux through `zig c++` with zig's own musl and
# libc++, linked statically: no sysroot is needed, and the test programs run
# here under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so ctest exercises
# the NEON kernels and checks that arm64 renders the same bytes as x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_ostra_zig ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_CXX_COMPILER ${_ostra_zig}/linux-arm64-c++)
# GoogleTest's project also enables C.
set(CMAKE_C_COMPILER ${_ostra_zig}/zig cc -target aarch64-linux-musl)
set(CMAKE_AR ${_ostra_zig}/ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_ostra_zig}/ranlib CACHE FILEPATH "Archive indexer")
# Test programs are static, so qemu needs no target libraries; the plug-in
# module stays a shared object.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig/no-sysroot)

find_program(OSTRA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT OSTRA_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64 not found (Debian package qemu-user)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTRA_QEMU_AARCH64})
