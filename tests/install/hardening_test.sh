#!/usr/bin/env bash
# The programs of this build carry the hardening Debian builds its packages with, whatever the
# build type: position-independent, RELRO with BIND_NOW, a stack protector and, where the build
# is fortified (optimised and without sanitizers), the C library's checked calls.
#   hardening_test.sh yes|no PROGRAM...
set -euo pipefail
fortified=$1
shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  header=$(readelf -hW "$program")
  dynamic=$(readelf -dW "$program")
  segments=$(readelf -lW "$program")
  imports=$(nm -D --undefined-only "$program" | awk '{print $NF}')
  problems=()
  grep -q 'Type: *DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" ||
    problems+=("not position-independent")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no RELRO segment")
  grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || problems+=("no BIND_NOW")
  grep -q '^__stack_chk_fail' <<<"$imports" || problems+=("no stack protector")
  if [[ "$fortified" == yes ]]; then
    grep -Ev '^__stack_chk_fail' <<<"$imports" | grep -Eq '^__[a-z0-9_]+_chk(@|$)' ||
      problems+=("no checked (FORTIFY) calls")
  fi
  if ((${#problems[@]})); then
    echo "$name: $(IFS=,; echo "${problems[*]}" | sed 's/,/, /g')"
    failed=1
  else
    echo "$name: hardened$([[ "$fortified" == yes ]] && echo ", fortified")"
  fi
done
exit "$failed"
