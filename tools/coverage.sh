#!/usr/bin/env bash
# Prints the line coverage of the program's code per folder (app/, cmdline/,
# fsutil/, common/; the tests' own files left out) from the profiles that the
# tests of a coverage build left, merged over every program and preloaded
# library of the build, then removes those profiles and their directory. Run
# it after `cmake --workflow --preset coverage`, which makes that directory.
# Usage: tools/coverage.sh [BUILD_DIR]   (default build/coverage)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/coverage}
folders=(app cmdline fsutil common)

die() {
  echo "coverage.sh: $*" >&2
  exit 1
}

[ -f "$build/CMakeCache.txt" ] || die "$build is not a build directory"
profiles=$(sed -n 's/^VOIDNEST_PROFILE_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$profiles" ] || die "$build was not configured for coverage (the coverage preset sets VOIDNEST_PROFILE_DIR)"
mapfile -t raw < <(find "$profiles" -maxdepth 1 -name '*.profraw' 2>/dev/null)
[ ${#raw[@]} -gt 0 ] || die "no profiles in $profiles: run cmake --workflow --preset coverage first"

# A process that the tests kill from outside while it writes its profile at
# exit (a rank that mpirun ends when another fails) leaves that profile cut
# short: such profiles are left out, named, and the merge fails only when no
# profile can be read.
merged=$build/coverage.profdata
printf '%s\n' "${raw[@]}" >"$build/coverage-profiles.txt"
llvm-profdata-14 merge -sparse --failure-mode=all -f "$build/coverage-profiles.txt" -o "$merged" \
  2>"$build/coverage-merge.log" || { cat "$build/coverage-merge.log" >&2; die "no profile could be merged"; }
unreadable=$(grep -c 'invalid instrumentation profile data' "$build/coverage-merge.log" || true)
cat "$build/coverage-merge.log" >&2
if [ "$unreadable" -gt 0 ]; then
  echo "coverage.sh: $unreadable of ${#raw[@]} profiles could not be read and are left out" >&2
fi

# The programs (all in the build's top directory) and the preloaded libraries
# that carry a coverage mapping.
objects=()
while IFS= read -r file; do
  if readelf -S "$file" 2>/dev/null | grep -q __llvm_covmap; then objects+=(-object "$file"); fi
done < <(find "$build" -maxdepth 2 -type f \( -perm -u+x -o -name '*.so' \) | sort)
[ ${#objects[@]} -gt 0 ] || die "no program in $build carries a coverage mapping"

# llvm-cov-14's table: the file, then regions, missed, cover, functions,
# missed, executed, lines, missed lines, ... per row; the header is checked so
# that another layout fails rather than mislead.
llvm-cov-14 report -instr-profile "$merged" "${objects[@]:1}" -ignore-filename-regex='_test\.cpp$' \
  "${folders[@]/#/$root/}" >"$build/coverage-report.txt"
awk -v folders="${folders[*]}" '
  NR == 1 {
    if ($1 != "Filename" || $6 != "Functions" || $10 != "Lines" || $11 != "Missed" || $12 != "Lines")
      { print "coverage.sh: llvm-cov report has another layout: " $0 > "/dev/stderr"; failed = 1; exit 1 }
    next
  }
  {
    split($1, part, "/")
    if (NF >= 9 && $8 ~ /^[0-9]+$/ && $9 ~ /^[0-9]+$/) { lines[part[1]] += $8; missed[part[1]] += $9 }
  }
  END {
    if (failed) exit 1
    printf "%-10s %8s %8s %8s\n", "Folder", "Lines", "Missed", "Cover"
    count = split(folders, name, " ")
    for (i = 1; i <= count; ++i) {
      f = name[i]
      if (lines[f] == 0) { print "coverage.sh: no lines of " f "/ in the report" > "/dev/stderr"; exit 1 }
      printf "%-10s %8d %8d %7.2f%%\n", f "/", lines[f], missed[f], 100 * (lines[f] - missed[f]) / lines[f]
      allLines += lines[f]; allMissed += missed[f]
    }
    printf "%-10s %8d %8d %7.2f%%\n", "total", allLines, allMissed, 100 * (allLines - allMissed) / allLines
  }' "$build/coverage-report.txt"

# The profiles are read: they go, and so does their directory when nothing
# else is left in it (configuring the coverage build makes it anew); under
# /tmp, where the preset puts it, so do the directories made to hold it, up
# to /tmp, each only when it is left empty.
rm -f "${raw[@]}"
if rmdir "$profiles" 2>/dev/null && [[ "$profiles" == /tmp/?* ]]; then
  dir=$(dirname "$profiles")
  while [ "$dir" != /tmp ] && rmdir "$dir" 2>/dev/null; do dir=$(dirname "$dir"); done
fi
