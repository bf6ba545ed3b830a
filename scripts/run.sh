#!/usr/bin/env bash
# Builds vlxi (and vlxi-trace) and runs vlxi on the demo show. Arguments are passed to vlxi (e.g. /PAR1, /SIM).
# The show plays from build/show, a copy of examples/: what you save there stays yours, and the
# tracked demo files are never changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh" --run-only
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Every program that is installed, so that `cmake --install build` and cpack work after this too.
cmake --build "$top/build" --target programs

mkdir -p "$top/build/show"
cp -n "$top"/examples/* "$top/build/show/" 2>/dev/null || true
cd "$top/build/show"
exec "$top/build/vlxi" "$@"
