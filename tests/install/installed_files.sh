# Shared by the install tests: what an installed vlxi must hold, and how to check a package.
# Sourced, not run. Every check prints what was wrong and returns non-zero.

# The files an install puts below its prefix, one path a line, sorted: the programs, every
# manual page in doc/, the demo show, the copyright, the changelog and the README.
expected_files() {  # source dir, suffix of the manual pages and changelog ("" or ".gz")
  local source=$1 suffix=$2
  {
    echo bin/vlxi
    for tool in "$source"/tools/*.cpp; do echo "bin/$(basename "$tool" .cpp)"; done
    for page in "$source"/doc/*.1; do echo "share/man/man1/$(basename "$page")$suffix"; done
    for file in "$source"/examples/*; do echo "share/vlxi/examples/$(basename "$file")"; done
    echo share/doc/vlxi/copyright
    echo "share/doc/vlxi/changelog$suffix"
    echo "share/doc/vlxi/README.md$suffix"
  } | LC_ALL=C sort
}

# Every file below the prefix, and nothing else, is expected; each works.
check_installed() {  # source dir, prefix, suffix of the manual pages and changelog
  local source=$1 prefix=$2 suffix=$3
  local found wanted
  found=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  wanted=$(expected_files "$source" "$suffix")
  if [[ "$found" != "$wanted" ]]; then
    echo "installed files differ from the expected ones (< expected, > found):"
    diff <(echo "$wanted") <(echo "$found")
    return 1
  fi
  local help
  help=$("$prefix/bin/vlxi" '/?') || { echo "installed vlxi /? failed"; return 1; }
  grep -q '^Syntax: VLXI' <<<"$help" || { echo "installed vlxi /? printed: $help"; return 1; }
  local summary
  summary=$("$prefix/bin/vlxi-trace" /dev/null) || { echo "installed vlxi-trace failed"; return 1; }
  [[ "$summary" == "frames: 0, clears: 0, framing errors: 0" ]] ||
    { echo "installed vlxi-trace printed: $summary"; return 1; }
  local page warnings
  for page in "$prefix"/share/man/man1/*; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || { echo "man $page warns: $warnings"; return 1; }
  done
  local file
  for file in "$source"/examples/*; do
    cmp -s "$file" "$prefix/share/vlxi/examples/$(basename "$file")" ||
      { echo "the installed demo show differs from examples/"; return 1; }
  done
}

# The package that holds a file, under any of its names (/lib is /usr/lib on merged systems).
package_owning() {
  local path=$1 real candidate
  real=$(readlink -f "$path")
  for candidate in "$path" "$real" "${real#/usr}" "/usr${path}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return 0
  done
  return 0
}

# A package made by cpack: its name, contents, dependencies and changelog; unpacked it works,
# lintian accepts it, and dpkg installs and purges it. With a player (vlxi_installed_show), the
# installed program plays its installed show in between.
check_package() {  # source dir, directory holding the .deb, scratch dir[, player]
  local source=$1 build=$2 scratch=$3 player=${4:-}
  local version arch deb
  version=$(sed -n 's/^project(vlxi VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  arch=$(dpkg --print-architecture)
  deb="$build/vlxi_${version}_${arch}.deb"
  [[ -f "$deb" ]] || { echo "no $deb; the build holds: $(ls "$build"/*.deb 2>&1)"; return 1; }

  [[ "$(dpkg-deb -f "$deb" Package)" == vlxi ]] || { echo "package name is not vlxi"; return 1; }
  [[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || { echo "wrong version"; return 1; }
  local contents
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
  if [[ "$contents" != "$(expected_files "$source" .gz)" ]]; then
    echo "package contents differ (< expected, > in the package):"
    diff <(expected_files "$source" .gz) <(echo "$contents")
    return 1
  fi

  local root="$scratch/unpacked"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"

  # Every shared library the packaged programs name (NEEDED) comes from a package named in
  # Depends, at a version that this machine (where they were just built and run) satisfies.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ -n "$depends" ]] || { echo "the package has no Depends"; return 1; }
  local depended  # the package names alone, one a line
  depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
  local program library path owner
  for program in "$root"/usr/bin/*; do
    while read -r library path; do
      owner=$(package_owning "$path")
      [[ -n "$owner" ]] || { echo "no package owns $path ($library)"; return 1; }
      grep -Fxq "$owner" <<<"$depended" ||
        { echo "$(basename "$program") needs $library from $owner, not in Depends: $depends"
          return 1; }
    done < <(ldd "$program" | awk -v needed="$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')" '
      BEGIN { n = split(needed, list, "\n"); for (i = 1; i <= n; ++i) direct[list[i]] = 1 }
      $2 == "=>" && $3 ~ /^\// && ($1 in direct) {print $1, $3}')
  done
  # Each clause is met on this machine: one of its alternatives ("a (>= 1) | b") is installed at
  # a version that satisfies it.
  local clause alternative name relation wanted installed met
  while read -r clause; do
    met=""
    while read -r alternative; do
      name=${alternative%% *}
      installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
      if [[ "$alternative" == *"("* ]]; then
        relation=$(sed 's/.*(\([<>=]*\) .*/\1/' <<<"$alternative")
        wanted=$(sed 's/.*([<>=]* \(.*\))/\1/' <<<"$alternative")
        dpkg --compare-versions "$installed" "$relation" "$wanted" || continue
      fi
      met=$name
      break
    done < <(tr '|' '\n' <<<"$clause" | sed 's/^ *//; s/ *$//')
    [[ -n "$met" ]] || { echo "Depends: $clause, which nothing installed here meets"; return 1; }
  done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ *$//')

  # Unpacked, the programs run from the package's own files.
  check_installed "$source" "$root/usr" .gz || return 1
  # The changelog's newest entry is this version, and lintian finds nothing to object to.
  local logged
  gzip -dc "$root/usr/share/doc/vlxi/changelog.gz" >"$scratch/changelog"
  logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
  [[ "$logged" == "$version" ]] ||
    { echo "the changelog's newest entry is $logged, the package is $version"; return 1; }
  check_lintian "$deb" || return 1
  # dpkg itself installs it into a scratch root with a database of its own (its log there too),
  # the installed program plays a copy of the installed show, and a purge leaves nothing.
  local target="$scratch/root" admin="$scratch/root/var/lib/dpkg"
  mkdir -p "$admin/info" "$admin/updates"
  touch "$admin/status" "$admin/available"
  local dpkg=(dpkg --root="$target" --log="$scratch/dpkg.history" --force-not-root)
  "${dpkg[@]}" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { echo "dpkg -i failed:"; cat "$scratch/dpkg.log"; return 1; }
  [[ "$(dpkg-query --root="$target" -W -f='${db:Status-Abbrev}' vlxi)" == "ii " ]] ||
    { echo "dpkg does not list vlxi as installed"; return 1; }
  check_installed "$source" "$target/usr" .gz || return 1
  if [[ -n "$player" ]]; then
    "$player" "$target" "$version" >"$scratch/screen.txt" 2>&1 ||
      { echo "the installed vlxi does not play its show:"; cat "$scratch/screen.txt"; return 1; }
  fi
  "${dpkg[@]}" --purge vlxi >"$scratch/dpkg.log" 2>&1 ||
    { echo "dpkg --purge failed:"; cat "$scratch/dpkg.log"; return 1; }
  local left
  left=$(cd "$target" && find . -mindepth 1 | grep -v -E '^\./var(/lib(/dpkg(/.*)?)?)?$' || true)
  [[ -z "$left" ]] || { echo "the purge left behind:"; echo "$left"; return 1; }
  [[ "$(dpkg-query --root="$target" -W -f='${db:Status-Abbrev}' vlxi 2>/dev/null)" != "ii " ]] ||
    { echo "dpkg still lists vlxi after the purge"; return 1; }
}

# lintian, Debian's package checker, at its default level (errors and warnings), and the
# hardening and stripping it only tells about: every one of them fails the check, but for the
# checked string calls where the build was not fortified (VLXI_FORTIFIED=no: a Debug or
# sanitized build, which install.hardening excuses the same way).
check_lintian() {  # .deb
  local deb=$1 tags excused='^$'
  [[ "${VLXI_FORTIFIED:-yes}" == no ]] && excused=' hardening-no-fortify-functions'

  command -v lintian >/dev/null || { echo "lintian is missing (Debian package lintian)"; return 1; }
  # Its notes on running as root go to standard error; the tags come on standard output.
  tags=$(lintian --fail-on none --display-info "$deb" 2>/dev/null) ||
    { echo "lintian could not check the package:"; lintian "$deb"; return 1; }
  local objections
  objections=$(grep -E '^[EW]: |^I: [^ ]+ (hardening-|binary-has-unneeded-section)' <<<"$tags" |
    grep -vE "$excused" || true)
  [[ -z "$objections" ]] || { echo "lintian objects to the package:"; echo "$objections"; return 1; }
}
