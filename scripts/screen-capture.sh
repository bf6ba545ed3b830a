#!/usr/bin/env bash
# Prints the screen of vlxi on the demo show as text: the real program runs in an 80 x 25
# pseudo-terminal (the terminal tests' harness), and the screen is read back cell by cell once
# it has settled. With --update-readme the picture in README.md is replaced by the new one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VLXI_BUILD_DIR:-$top/build}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vlxi vlxi_e2e_tests >/dev/null

capture=$(mktemp)
trap 'rm -f "$capture"' EXIT
VLXI_SCREEN_CAPTURE="$capture" "$build/vlxi_e2e_tests" \
  --gtest_filter='ReadmePicture.*' >/dev/null || {
  echo "screen-capture: the capture run failed" >&2
  exit 1
}

if [[ "${1:-}" != "--update-readme" ]]; then
  cat "$capture"
  exit 0
fi

# The picture is the first ```text block of the README.
readme="$top/README.md"
updated=$(mktemp)
awk -v capture="$capture" '
  !done && $0 == "```text" { print; while ((getline line < capture) > 0) print line; skip = 1; next }
  skip && $0 == "```" { skip = 0; done = 1 }
  !skip { print }
' "$readme" >"$updated"
if ! grep -q '^```text$' "$updated"; then
  rm -f "$updated"
  echo "screen-capture: README.md has no \`\`\`text block for the picture" >&2
  exit 1
fi
mv "$updated" "$readme"
echo "README.md: picture updated"
