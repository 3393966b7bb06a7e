#!/usr/bin/env bash
# Builds the deliverables and leaves one zip per platform in dist/:
#   dist/Ostrafelwinder-windows-x64.zip   Ostrafelwinder.aex, the OpenFX bundle and a readme
#   dist/Ostrafelwinder-macos-arm64.zip   Ostrafelwinder.plugin, the OpenFX bundle and a readme
# The native release build comes first: the cross builds run its PiPL
# generator. Run scripts/setup.sh once before (scripts/test.sh does).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
for p in release windows macos; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$(nproc)"
done
ls -l dist/*.zip
