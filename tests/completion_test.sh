#!/usr/bin/env bash
# Drives the bash completion function as bash would while the user presses Tab,
# and checks what it offers.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u
script=$1
work=$(cd "$(mktemp -d)" && pwd -P) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# shellcheck source=../completion/voidnest.bash
source "$script" || { echo "FAIL: cannot source $script"; exit 1; }

registered=$(complete -p voidnest 2>&1)
[ "$registered" = "complete -F _voidnest voidnest" ] || {
  echo "FAIL: completion registered as '$registered'"
  failures=$((failures + 1))
}

# offers "WORD..." EXPECTED: completes the last of the words, as bash splits
# them, and compares the sorted offers, one a line, with EXPECTED.
offers() {
  local words=$1 expected=$2 got
  read -r -a COMP_WORDS <<<"$words"
  [[ $words == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$words
  COMP_POINT=${#COMP_LINE}
  _voidnest
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed '/^$/d')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$words<Tab>' offers:"
    printf '%s\n' "$got" | sed 's/^/  /'
    echo "expected:"
    printf '%s\n' "$expected" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

cd "$work" || exit 1
mkdir -- alpha beta -odd
: >alpha.txt

offers 'voidnest -' "$(printf '%s\n' --help --recurse= --remove-main-dir --version -V -d -h -r)"
offers 'voidnest --re' "$(printf '%s\n' --recurse= --remove-main-dir)"
offers 'voidnest -d --ver' '--version'
# The depth is a number: nothing to offer, wherever the value goes.
offers 'voidnest -r ' ''
offers 'voidnest --recurse ' ''
offers 'voidnest --recurse = ' ''
offers 'voidnest --recurse =' ''
offers 'voidnest /r ' ''
offers 'voidnest -r=' ''
# The directory argument: directories only, no files.
offers 'voidnest ' "$(printf '%s\n' -odd alpha beta)"
offers 'voidnest -d al' 'alpha'
offers 'voidnest -r 3 b' 'beta'
# After "--" a word beginning with "-" is a name too.
offers 'voidnest -- -' '-odd'

if [ "$failures" -gt 0 ]; then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "all completion checks passed"
