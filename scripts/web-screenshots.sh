#!/usr/bin/env bash
# Makes the pictures of the show page in the README (doc/web-*.png: a phone upright, its Live
# panel, in blackout, with the show lost, its zoomed console, a phone on its side, a tablet both
# ways round and a desktop): the browser test of the page's layout runs the real program on the
# demo show and headless Chromium saves what each screen shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VLXI_BUILD_DIR:-$top/build}

(cd "$top/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vlxi vlxi_browser_tests >/dev/null

VLXI_WEB_SCREENSHOTS="$top/doc" "$build/vlxi_browser_tests" \
  --gtest_filter='BrowserShow.FitsEveryScreenAndNothingMovesUnderAFinger' >/dev/null || {
  echo "web-screenshots: the browser run failed" >&2
  exit 1
}
ls -l "$top"/doc/web-*.png
