#!/usr/bin/env bash
# Installs the built tree into a temporary DESTDIR and checks it as a user of
# the installed program would: the version banner, a sweep of a small tree,
# the manual page rendered without warnings, the licence and the changelog;
# then builds the Debian package and checks its file list and control fields;
# last, installs into prefixes of its own and removes each installation with
# the README's line, which must leave just what was there before.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK
set -u
source=$1
build=$2
cmake=$3
cpack=$4

work=$(cd "$(mktemp -d)" && pwd -P) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*"
  exit 1
}
# same WHAT EXPECTED_FILE ACTUAL_FILE: the two files hold the same bytes.
same() {
  if ! cmp -s "$2" "$3"; then
    fail "$1 differs (expected, then actual):"
    diff -u "$2" "$3" | tail -n +3
  fi
}
# status WHAT EXPECTED ACTUAL
status() {
  [ "$2" = "$3" ] || fail "$1: exit status $3, expected $2"
}
# empty WHAT FILE: the file has no content.
empty() {
  if [ -s "$2" ]; then
    fail "$1 is not empty:"
    cat "$2"
  fi
}

for tool in dpkg-deb dpkg dpkg-parsechangelog groff man gzip; do
  command -v "$tool" >/dev/null || die "$tool is not installed; the package and manual page checks need it"
done
[ -x "$cpack" ] || die "cpack not found at '$cpack'"

maintainer='Voidnest maintainers <maintainers@voidnest.invalid>'
banner='Voidnest version 1.0 [Linux 64-bit] (2018.01.19)
Recursively removes empty subdirectories from the specified directory.
The Voidnest developers, https://voidnest.invalid/
'
printf '%s' "$banner" >"$work/banner.expected"

# The files every installation and the package hold, below the prefix.
cat >"$work/files.expected" <<'EOF'
./usr/bin/voidnest
./usr/share/bash-completion/completions/voidnest
./usr/share/doc/voidnest/README.md
./usr/share/doc/voidnest/changelog.gz
./usr/share/doc/voidnest/copyright
./usr/share/man/man1/voidnest.1.gz
EOF

echo "== install into DESTDIR"
root=$work/root
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; die "cmake --install failed"; }
(cd "$root" && find . ! -type d | LC_ALL=C sort) >"$work/files.installed"
same "installed files" "$work/files.expected" "$work/files.installed"
program=$root/usr/bin/voidnest
[ -x "$program" ] || die "$program is not an executable file"

echo "== installed README"
# Its links lead to its own sections or to files installed beside it.
docdir=$root/usr/share/doc/voidnest
grep -o -E '\]\([^)]*\)' "$docdir/README.md" | sed -E 's/^\]\(//; s/\)$//; s/#.*//' | while read -r target; do
  [ -z "$target" ] || [ -e "$docdir/$target" ] || echo "$target"
done >"$work/readme.dangling"
empty "the installed README's links to files not installed" "$work/readme.dangling"
# The files of the source tree it names are named again under its title,
# with where that tree is.
for named in $(grep -o -E '`[^`]+` \(in the source tree\)|\(`[^`]+` in the source tree\)' "$docdir/README.md" |
  grep -o -E '`[^`]+`' | sort -u); do
  sed -n '/^> Installed with the program/,/^$/p' "$docdir/README.md" | tr '\n' ' ' | grep -q -F "$named" ||
    fail "the installed README's note under its title does not name $named"
done
sed -n '/^> Installed with the program/,/^$/p' "$docdir/README.md" | grep -q -F 'https://voidnest.invalid/' ||
  fail "the installed README does not say where its source tree is"

echo "== licence and changelog"
# The copyright file holds the licence word for word, one blank in front of
# each line and " ." for an empty one.
copyright=$root/usr/share/doc/voidnest/copyright
head -n 7 "$copyright" >"$work/copyright.head"
cat >"$work/copyright.head.expected" <<'EOF'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: voidnest
Source: https://voidnest.invalid/

Files: *
Copyright: 2018 the Voidnest authors
License: Expat
EOF
same "copyright file header" "$work/copyright.head.expected" "$work/copyright.head"
tail -n +8 "$copyright" | sed 's/^ //; s/^\.$//' >"$work/copyright.licence"
same "licence in the copyright file" "$source/LICENSE" "$work/copyright.licence"
gzip -dc "$root/usr/share/doc/voidnest/changelog.gz" >"$work/changelog" || fail "changelog.gz is not a gzip file"
for field in Version Maintainer; do
  dpkg-parsechangelog -l "$work/changelog" -S "$field"
done >"$work/changelog.latest"
printf '1.0\n%s\n' "$maintainer" >"$work/changelog.latest.expected"
same "latest changelog entry's version and sign-off" "$work/changelog.latest.expected" "$work/changelog.latest"

echo "== installed program: -V"
"$program" -V >"$work/version.out" 2>"$work/version.err"
status "voidnest -V" 0 $?
same "voidnest -V output" "$work/banner.expected" "$work/version.out"
empty "voidnest -V standard error" "$work/version.err"

echo "== installed program: sweep"
# a/x and b hold nothing; c holds a file, d a hidden file, e a dangling link.
mkdir -p "$work/tree/a/x" "$work/tree/b" "$work/tree/c" "$work/tree/d" "$work/tree/e"
: >"$work/tree/c/keep.txt"
: >"$work/tree/d/.hidden"
ln -s ../nowhere "$work/tree/e/link"
(cd "$work" && LC_ALL=C "$program" tree >"$work/sweep.out" 2>"$work/sweep.err")
status "voidnest tree" 0 $?
cat >"$work/sweep.expected" <<EOF
Removing directory: "$work/tree/b" ... OK
Removing directory: "$work/tree/a/x" ... OK
Removing directory: "$work/tree/a" ... OK

All directories: 6
Empty directories: 3
Removed directories: 3
EOF
same "sweep output" "$work/sweep.expected" "$work/sweep.out"
empty "sweep standard error" "$work/sweep.err"
(cd "$work" && find tree | LC_ALL=C sort) >"$work/tree.after"
printf '%s\n' tree tree/c tree/c/keep.txt tree/d tree/d/.hidden tree/e tree/e/link >"$work/tree.expected"
same "tree left after the sweep" "$work/tree.expected" "$work/tree.after"

echo "== manual page"
page=$root/usr/share/man/man1/voidnest.1.gz
gzip -dc "$page" >"$work/voidnest.1" || die "$page is not a gzip file"
if grep -n '@[A-Za-z_]*@' "$work/voidnest.1"; then fail "the manual page holds unreplaced placeholders"; fi
groff -man -Tutf8 -ww -z "$work/voidnest.1" 2>"$work/groff.err"
status "groff" 0 $?
empty "groff's warnings" "$work/groff.err"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/man.out" 2>"$work/man.err"
status "man -l" 0 $?
empty "man's warnings" "$work/man.err"
# Header, name line and footer, with runs of blanks squeezed.
{
  head -n 1 "$work/man.out"
  grep -A1 '^NAME$' "$work/man.out"
  tail -n 1 "$work/man.out"
} | tr -s ' ' >"$work/man.frame"
cat >"$work/man.frame.expected" <<'EOF'
VOIDNEST(1) User Commands VOIDNEST(1)
NAME
 voidnest - remove the empty subdirectories of a directory tree
Voidnest 1.0 2018-01-19 VOIDNEST(1)
EOF
same "manual page header, name and footer" "$work/man.frame.expected" "$work/man.frame"
# The synopsis is the help screen's usage line.
"$program" --help | sed -n 's/^Usage: //p' >"$work/usage.expected"
grep -A1 '^SYNOPSIS$' "$work/man.out" | tail -n 1 | sed 's/^ *//' >"$work/man.synopsis"
same "manual page synopsis against the usage line of --help" "$work/usage.expected" "$work/man.synopsis"
# Every option with every form the program accepts.
for entry in '-r X, -r=X, --recurse X, --recurse=X, /r X, /r=X' '-d, --remove-main-dir, /d' \
  '-h, --help, /h' '-?, /?' '-V, --version, /V'; do
  grep -q -F -e "       $entry" "$work/man.out" || fail "the manual page has no entry '$entry'"
done

echo "== Debian package"
(cd "$build" && "$cpack" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; die "cpack -G DEB failed"; }
deb=$work/package/voidnest_1.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls -l "$work/package"; die "cpack made no $(basename "$deb")"; }

dpkg-deb -c "$deb" >"$work/deb.contents" || die "dpkg-deb -c cannot read the package"
grep -v '^d' "$work/deb.contents" | awk '{print $6}' | LC_ALL=C sort >"$work/deb.files"
same "package files" "$work/files.expected" "$work/deb.files"
grep -q -E '^-rwxr-xr-x root/root .* \./usr/bin/voidnest$' "$work/deb.contents" ||
  fail "the package's usr/bin/voidnest is not an executable owned by root: $(grep usr/bin/voidnest "$work/deb.contents")"

dpkg-deb -f "$deb" Package Version Architecture Maintainer Section Homepage >"$work/deb.fields"
printf 'Package: voidnest\nVersion: 1.0\nArchitecture: %s\nMaintainer: %s\nSection: utils\nHomepage: %s\n' \
  "$(dpkg --print-architecture)" "$maintainer" https://voidnest.invalid/ >"$work/deb.fields.expected"
same "package control fields" "$work/deb.fields.expected" "$work/deb.fields"
dpkg-deb -f "$deb" Description >"$work/deb.description"
[ "$(head -n 1 "$work/deb.description")" = "remove the empty subdirectories of a directory tree" ] ||
  fail "package synopsis is '$(head -n 1 "$work/deb.description")'"
[ "$(wc -l <"$work/deb.description")" -gt 1 ] || fail "the package has no long description"

# Only the C and C++ run-time libraries, each with the version its symbols need.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ *(.*$//' | LC_ALL=C sort | tr '\n' ' ')
[ "$names" = "libc6 libgcc-s1 libstdc++6 " ] || fail "package depends on '$names', expected libc6, libgcc-s1 and libstdc++6"
printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -v -E '^[a-z0-9.+-]+ \(>= [^)]+\)$' &&
  fail "a dependency above has no minimum version"

dpkg-deb -x "$deb" "$work/unpacked" || die "dpkg-deb -x cannot unpack the package"
"$work/unpacked/usr/bin/voidnest" -V >"$work/deb.version.out" 2>&1
status "packaged voidnest -V" 0 $?
same "packaged voidnest -V output" "$work/banner.expected" "$work/deb.version.out"

echo "== installations into a prefix, removed as the README says"
uninstall=$(sed -n 's|^    p=/usr/local; \(.*\)$|\1|p' "$source/README.md")
[ -n "$uninstall" ] || die "the README has no line 'p=/usr/local; ...' that removes the installation"
# removal NAME TIMES SHELL SETUP: makes the prefix $work/NAME/usr, runs the
# shell commands SETUP in it, installs (stripped) TIMES times, as an upgrade
# does, and removes the installation with the README's line, pasted into
# SHELL: what was under the prefix before is what is left, each empty
# directory of the user's included.
removal() {
  local name=$1 times=$2 shell=$3 setup=$4 p=$work/$1/usr
  if ! mkdir -p "$p" || ! (cd "$p" && eval "$setup"); then die "$name: cannot set up $p"; fi
  (cd "$p" && find . -mindepth 1 | LC_ALL=C sort) >"$work/$name.before"
  for _ in $(seq "$times"); do
    "$cmake" --install "$build" --prefix "$p" --strip >"$work/$name.install.log" 2>&1 ||
      { cat "$work/$name.install.log"; die "$name: cmake --install --prefix $p --strip failed"; }
  done
  (cd "$p" && find . -mindepth 1 ! -type d | LC_ALL=C sort) >"$work/$name.files"
  (cat "$work/$name.before"; sed 's|^\./usr/|./|' "$work/files.expected"; echo ./share/doc/voidnest/made-directories) |
    LC_ALL=C sort -u | while read -r path; do [ -d "$p/$path" ] || echo "$path"; done >"$work/$name.files.expected"
  same "$name: files installed with the list of the directories made" "$work/$name.files.expected" "$work/$name.files"
  file "$p/bin/voidnest" | grep -q ', stripped$' || fail "$name: --strip left symbols: $(file "$p/bin/voidnest")"
  p=$p "$shell" -c "$uninstall" || fail "$name: the README's removal in $shell failed: $uninstall"
  (cd "$p" && find . -mindepth 1 | LC_ALL=C sort) >"$work/$name.after"
  same "$name: what the README's removal left under the prefix" "$work/$name.before" "$work/$name.after"
}
# A fresh prefix, installed into twice: nothing but the prefix is left.
# The line is pasted into bash here and into sh (POSIX) below.
removal fresh 2 bash ''
# Empty directories that were there before stay, as Debian's /usr/local/bin
# and /usr/local/share/man do, and so does a file of the user's.
removal empty-dirs 1 sh 'mkdir -p bin share/man share/doc/tool && : >share/doc/tool/README'
# The user's files beside the installed ones stay, with their directories.
removal beside 1 bash 'mkdir -p bin share/man/man1 share/empty && : >bin/tool && : >share/man/man1/tool.1.gz'

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install checks passed"
