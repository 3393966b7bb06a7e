#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages and
# PyPI. Idempotent: packages already present are not fetched again.
# Usage: scripts/setup.sh [native|all]   (default: all)
#   native  what the demo builds with: the Linux plug-in and fxhost
#   all     also the tests, benchmarks, image formats besides PNG, and the
#           Windows, macOS and arm64 cross builds with their test runners
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
set_name="${1:-all}"
case "$set_name" in
  native | all) ;;
  *) echo "setup: unknown set '$set_name' (native or all)" >&2; exit 2 ;;
esac

# The native set: compiler, CMake, Ninja, the PNG library and xxHash's header.
native_debs=(
  cmake
  ninja-build
  g++
  pkg-config
  libspng-dev
  libxxhash-dev                       # fxhost's checks of lent layers (header-only use)
)
# The rest of the full set.
debs=(
  python3 python3-venv zip git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenimageio-dev                  # EXR, TIFF and JPEG files in the Linux fxhost
  libstb-dev                          # PNG codec of the Windows build of fxhost
  llvm                                # llvm-nm, llvm-objdump: inspect the macOS build
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # Windows x64 cross-compiler
  wine wine64                         # runs the Windows build's tests
  qemu-user                           # runs the arm64 Linux build's tests
  frei0r-plugins-dev                  # frei0r.h: the frei0r filter
  ffmpeg melt                         # frei0r hosts the filter's tests run it in
)
wanted=("${native_debs[@]}")
[ "$set_name" = native ] || wanted+=("${debs[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "$set_name" = native ] && exit 0

# zig, used as the macOS arm64 cross-compiler, pinned, in a venv of ours.
zig_version="0.13.0"
venv="$here/.venv"
if [ ! -x "$venv/bin/python-zig" ] || ! "$venv/bin/python" -m ziglang version 2>/dev/null | grep -qx "$zig_version"; then
  echo "setup: installing ziglang==$zig_version"
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q "ziglang==$zig_version"
  printf '#!/bin/sh\nexec "%s" -m ziglang "$@"\n' "$venv/bin/python" > "$venv/bin/python-zig"
  chmod +x "$venv/bin/python-zig"
fi
