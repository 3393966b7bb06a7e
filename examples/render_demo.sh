#!/usr/bin/env bash
# Renders the demo scene through the built command-line host and plug-in
# (dist/linux/fxhost, dist/linux/Ostrafelwinder.so) into dist/demo.png and
# prints where the picture is. Build first (scripts/demo.sh does both).
# Usage: examples/render_demo.sh [DIST_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dist="$(cd "${1:-${OSTRA_DIST_DIR:-$here/../dist}}" && pwd)"
fxhost="$dist/linux/fxhost"
plugin="$dist/linux/Ostrafelwinder.so"
for f in "$fxhost" "$plugin"; do
  [ -e "$f" ] || { echo "render_demo: $f is missing; build the release preset first" >&2; exit 1; }
done

args=()
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  args+=("$line")
done < "$here/demo.args"

out="$dist/demo.png"
(cd "$here" && "$fxhost" render "$plugin" "${args[@]}" --out "$out")
echo "$out"
