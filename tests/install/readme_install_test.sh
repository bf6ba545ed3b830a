#!/usr/bin/env bash
# The README's way, on a copy of the source tree: `scripts/run.sh` builds (here it runs
# `vlxi /?`, which ends by itself), then `cmake --install build --prefix ...` installs every file
# and `(cd build && cpack -G DEB)` makes the package; all of it is checked.
set -euo pipefail
source_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_files.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/vlxi"
mkdir -p "$tree"
# The checkout as a user has it: no build, no history, not the browser tests' driver.
tar -C "$source_dir" --exclude='./build*' --exclude='./.git' --exclude='./tests/browser/node_modules' \
  -cf - . | tar -C "$tree" -xf -

cd "$tree"
# The build's slowest sources compile side by side: up to 4 at a time, as many as there are cores.
cores=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$((cores < 4 ? cores : 4))}
if ! scripts/run.sh '/?' >"$scratch/run.out" 2>&1; then
  echo "scripts/run.sh /? failed:"
  tail -n 30 "$scratch/run.out"
  exit 1
fi
grep -q '^Syntax: VLXI' "$scratch/run.out" || { echo "no help text from run.sh:"; cat "$scratch/run.out"; exit 1; }
[[ -x build/vlxi-trace ]] || { echo "scripts/run.sh did not build build/vlxi-trace"; exit 1; }

# Every benchmark the README names is one that `cmake --build build --target benchmarks` makes.
benchmarks=$(ninja -C build -t query benchmarks | sed -n 's/^    \(vlxi_[a-z_]*bench\)$/\1/p')
for named in $(grep -o 'build/vlxi_[a-z_]*bench' README.md | sed 's|build/||' | sort -u); do
  grep -qx "$named" <<<"$benchmarks" ||
    { echo "README names build/$named, which the benchmarks target does not build"; exit 1; }
done

cmake --install build --prefix "$scratch/prefix" >"$scratch/install.out" 2>&1 ||
  { echo "cmake --install failed:"; cat "$scratch/install.out"; exit 1; }
check_installed "$tree" "$scratch/prefix" ""

(cd build && cpack -G DEB) >"$scratch/cpack.out" 2>&1 ||
  { echo "cpack -G DEB failed:"; cat "$scratch/cpack.out"; exit 1; }
check_package "$tree" "$tree/build" "$scratch"
echo "README build, install and package: every file found"
