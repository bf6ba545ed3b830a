#!/usr/bin/env bash
# The build the tests run in (made the way scripts/test.sh makes it): it installs every file
# into a scratch prefix, and cpack makes a package of it that holds them all, names the right
# dependencies, is clean for lintian, and works when unpacked or installed by dpkg into a
# scratch root, where the installed vlxi plays a copy of the installed show in a
# pseudo-terminal (the player, vlxi_installed_show, where the build has the terminal tests);
# a purge leaves nothing.
set -euo pipefail
source_dir=$1
build_dir=$2
player=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_files.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" >"$scratch/install.out" 2>&1 ||
  { echo "cmake --install failed:"; cat "$scratch/install.out"; exit 1; }
check_installed "$source_dir" "$scratch/prefix" ""

# A package directory of its own, so that nothing is left in the build.
package_dir="$scratch/package"
mkdir -p "$package_dir"
(cd "$build_dir" && cpack -G DEB -B "$package_dir") >"$scratch/cpack.out" 2>&1 ||
  { echo "cpack -G DEB failed:"; cat "$scratch/cpack.out"; exit 1; }
if [[ -n "$player" ]]; then
  [[ -x "$player" ]] || { echo "no $player: build every target first"; exit 1; }
fi
check_package "$source_dir" "$package_dir" "$scratch" "$player"
if [[ -n "$player" ]]; then
  cat "$scratch/screen.txt"
  echo "the installed vlxi played the installed show"
else
  echo "no terminal tests in this build (VLXI_E2E=OFF): the installed show was not played"
fi
echo "install and package of the test build: every file found, lintian clean, purged cleanly"
