# Flags shared by every target. The renderer's arithmetic must give the same
# bytes on every compiler and platform, so floating-point contraction and
# fast-math are off everywhere, not only in render/.
add_library(ostra_flags INTERFACE)
target_compile_options(ostra_flags INTERFACE
  -Wall -Wextra -Wpedantic
  -ffp-contract=off -fno-fast-math)

# Warnings stop the build in CI (the presets turn this on), not in a user's
# build, where a newer compiler may warn about code that is fine.
option(OSTRA_WERROR "Treat compiler warnings as errors" OFF)
if(OSTRA_WERROR)
  target_compile_options(ostra_flags INTERFACE -Werror)
endif()

set(OSTRA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(OSTRA_SANITIZE)
  target_compile_options(ostra_flags INTERFACE
    -fsanitize=${OSTRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(ostra_flags INTERFACE -fsanitize=${OSTRA_SANITIZE})
endif()
