#!/usr/bin/env bash
# Builds every configuration and runs every test: Linux release, the
# sanitizer builds, the Windows and macOS deliverables with their checks, and
# an arm64 Linux build whose tests run under qemu (the renderer's NEON path and
# its bytes against x86-64).
# Usage: scripts/test.sh [preset...]   (default: all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/setup.sh all

presets=("$@")
if ((${#presets[@]} == 0)); then
  presets=(release asan tsan windows macos arm64)
fi
jobs="$(nproc)"
status=0
for p in "${presets[@]}"; do
  echo "=== $p: configure and build"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  echo "=== $p: test"
  ctest --preset "$p" -j "$jobs" || status=1
done
exit $status
