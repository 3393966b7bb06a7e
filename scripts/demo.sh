#!/usr/bin/env bash
# The main job: installs what is needed, builds the plug-in and the
# command-line host, renders the demo scene through the built plug-in and
# says where the picture is.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/setup.sh native
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"
exec examples/render_demo.sh
