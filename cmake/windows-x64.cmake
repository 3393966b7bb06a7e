# Cross toolchain for Windows x64 with Debian's mingw-w64 (posix threads
# flavour). Every program and module is linked with the GCC runtime, libstdc++
# and winpthread folded in, so the deliverables import only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ostra_triple x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${_ostra_triple}-g++-posix ${_ostra_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_ostra_triple}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${_ostra_triple}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${_ostra_triple}-ranlib REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_ostra_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_ostra_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_ostra_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_ostra_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_ostra_static}")
# Release deliverables ship without symbol tables.
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# fxhost.exe reads and writes PNG files with the header-only stb codecs
# (Debian's libstb-dev; the directory holds only stb_*.h headers).
if(EXISTS /usr/include/stb/stb_image.h)
  set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/include/stb")
else()
  message(WARNING "stb headers not found (Debian package libstb-dev, installed by "
                  "scripts/setup.sh): fxhost.exe will not compile")
endif()
