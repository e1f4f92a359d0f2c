#!/usr/bin/env bash
# Checks the whole tree with the clang 14 tools and changes nothing (but with
# --fix): every C++ file of the tree (new ones that git does not know yet
# included, ignored ones such as the build trees' left out) against
# .clang-format, then every translation unit against .clang-tidy, compiled as
# the lint preset configures it (tests, fuzz targets and benchmarks included).
# Exits non-zero when either finds something.
# Usage: tools/lint.sh [--format | --tidy]   (both when neither is given)
#        tools/lint.sh --fix   lays out every C++ file as .clang-format wants
#                              (rewriting them in place), and checks nothing
# LINT_JOBS sets how many clang-tidy processes run at once (default: one for
# each processor, as nproc counts them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

what=${1:-all}
case $what in
  all | --format | --tidy | --fix) ;;
  *) echo "usage: $0 [--format | --tidy | --fix]" >&2; exit 2 ;;
esac

# run-clang-tidy-14 echoes every command it starts and asks for colours, and
# clang counts the warnings of system headers that it hid: only the findings
# are kept, in plain text.
plain() {
  sed -E -e 's/\x1b\[[0-9;]*m//g' -e '/^clang-tidy-14 /d' -e '/^[0-9]+ warnings? generated\.$/d'
}

# In a checkout, the files git tracks and the new ones it does not ignore, so
# that a file not yet added is laid out and checked too; a tracked file
# deleted from the working tree is passed over.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -z '*.cpp' '*.h' |
    xargs -0 -r sh -c 'for f; do [ -f "$f" ] && printf "%s\n" "$f"; done' sh | LC_ALL=C sort -u)
else
  mapfile -t files < <(find app bench cmdline common fsutil fuzz tests -name '*.cpp' -o -name '*.h' | sort)
fi

if [ "$what" = --fix ]; then
  clang-format-14 -i "${files[@]}"
  echo "clang-format-14: laid out ${#files[@]} files"
  exit 0
fi

status=0
if [ "$what" != --tidy ]; then
  echo "clang-format-14: ${#files[@]} files"
  if clang-format-14 --dry-run -Werror "${files[@]}"; then
    echo "clang-format-14: clean"
  else
    echo "clang-format-14: the files above differ from .clang-format" >&2
    status=1
  fi
fi

if [ "$what" != --format ]; then
  # Configuring writes build/lint/compile_commands.json and the generated
  # header; nothing needs to be built. Afresh, since a tree that an older
  # checkout configured for another generator cannot be configured again.
  mkdir -p build
  cmake --preset lint --fresh >build/lint-configure.log 2>&1 || { cat build/lint-configure.log; exit 1; }
  echo "clang-tidy-14: $(grep -c '"file"' build/lint/compile_commands.json) translation units"
  if run-clang-tidy-14 -p build/lint -j "${LINT_JOBS:-$(nproc)}" -quiet \
      -header-filter "^$root/(app|bench|cmdline|common|fsutil|fuzz|tests)/" 2>&1 | plain; then
    echo "clang-tidy-14: clean"
  else
    echo "clang-tidy-14: findings above" >&2
    status=1
  fi
fi
exit $status
