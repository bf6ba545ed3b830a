#!/usr/bin/env bash
# The Debian source package (debian/): dpkg-buildpackage builds the binary package from a copy
# of the source tree, with the unit tests run in the build and Debian's build flags on every
# compile line (blhc); lintian finds nothing on the .changes
# at its pedantic level; the package's own autopkgtest runs on the programs it holds; and a second
# build of the same tree elsewhere (without the tests) gives the same .deb, byte for byte.
set -euo pipefail
source_dir=$1
for tool in dpkg-buildpackage dh lintian blhc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh installs it"; exit 1; }
done
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The tree as committed where it is a checkout (nothing built or generated), else as it is.
copy_tree() {  # into
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      xargs -0 -I{} sh -c '[ -e "{}" ] && printf "%s\0" "{}"' | tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    tar -C "$source_dir" --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$1"
  fi
}

build() {  # directory, DEB_BUILD_OPTIONS
  local dir=$1 options=$2
  copy_tree "$dir/vlxi-$upstream"
  (cd "$dir/vlxi-$upstream" && DEB_BUILD_OPTIONS="$options parallel=$(nproc)" \
    dpkg-buildpackage -us -uc -b >"$dir/build.log" 2>&1) ||
    { echo "dpkg-buildpackage failed in $dir:"; tail -n 40 "$dir/build.log"; exit 1; }
}

build "$scratch/first" ""
deb="$scratch/first/vlxi_${version}_${arch}.deb"
[[ -f "$deb" ]] || { echo "no $deb:"; ls "$scratch/first"; exit 1; }
grep -q 'vlxi_unit_tests --gtest_brief' "$scratch/first/build.log" ||
  { echo "the unit tests did not run in the package build"; exit 1; }

# Every compile and link line took Debian's build flags (dpkg-buildflags: hardening, format
# security, the reproducible file-prefix map).
blhc --all "$scratch/first/build.log" || { echo "blhc finds build flags missing"; exit 1; }

# Errors, warnings and pedantic tags all count; an information tag is shown, not counted.
tags=$(lintian --pedantic --display-info "$scratch/first/vlxi_${version}_${arch}.changes" 2>/dev/null) ||
  { echo "lintian could not check the package"; exit 1; }
echo "$tags"
if grep -qE '^[EWP]: ' <<<"$tags"; then echo "lintian objects to the package"; exit 1; fi

# The autopkgtest on the programs and show the package holds.
dpkg-deb -x "$deb" "$scratch/root"
PATH="$scratch/root/usr/bin:$PATH" "$source_dir/debian/tests/installed-show" ||
  { echo "the package's autopkgtest failed"; exit 1; }

build "$scratch/second" nocheck
cmp "$deb" "$scratch/second/vlxi_${version}_${arch}.deb" ||
  { echo "two builds of the same tree gave different packages"; exit 1; }
echo "vlxi_${version}_${arch}.deb: built, lintian clean at --pedantic, its autopkgtest passed, reproducible"
