#!/usr/bin/env bash
# Lists every test of the test run that just ended that was skipped, with the
# reason it gave, from the JUnit file CTest wrote; CTest runs it at the end of
# every run (CTEST_CUSTOM_POST_TEST, see tests/CMakeLists.txt). A GoogleTest
# case gives its reason on the lines after "FILE:LINE: Skipped", a script test
# on a line "SKIPPED: why". Fails when a skipped test gave none, since a test
# that cannot run must say why. Without the file (CTest run without a test
# preset, which asks for it) it prints nothing.
# Usage: skip_reasons.sh RESULTS.xml
set -euo pipefail
results=$1
[ -f "$results" ] || exit 0

# CTest writes one <testcase> per test, a skipped one with status "notrun" or
# "disabled", and the test's output, with &, <, >, " and ' escaped, inside
# <system-out>.
LC_ALL=C awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function finish() {
    if (name == "") return
    # A test that CTest did not start (disabled, its fixture failed) has
    # CTest'"'"'s own reason.
    if (reason == "" && message !~ /^(SKIP_|$)/) reason = "not run: " message
    if (reason == "") { reason = "(gave no reason)"; silent++ }
    line[++count] = "  " name ": " reason
    name = ""
  }
  /^[\t ]*<testcase / {
    finish()
    if ($0 ~ /status="(notrun|disabled)"/) {
      name = $0; sub(/^.*<testcase name="/, "", name); sub(/".*$/, "", name); name = unescape(name)
      reason = ""; message = ""; inReason = 0
    }
    next
  }
  name == "" { next }
  /^[\t ]*<skipped message="/ { message = $0; sub(/^[^"]*"/, "", message); sub(/".*$/, "", message); message = unescape(message); next }
  # The output begins on the line of its opening tag.
  { sub(/^[\t ]*<system-out>/, ""); sub(/<\/system-out>$/, "") }
  # The reason ends where the trace of scopes (SCOPED_TRACE) begins.
  /^\[  SKIPPED \]/ || /^Google Test trace:$/ { inReason = 0; next }
  inReason { text = unescape($0); if (text != "") reason = reason (reason == "" ? "" : "; ") text; next }
  /: Skipped$/ { inReason = 1; next }
  /^SKIPPED: / { text = unescape($0); sub(/^SKIPPED: /, "", text); reason = reason (reason == "" ? "" : "; ") text }
  END {
    finish()
    if (count == 0) exit 0
    print ""
    print "Skipped, and why:"
    for (i = 1; i <= count; ++i) print line[i]
    if (silent > 0) { print silent " skipped test(s) gave no reason" > "/dev/stderr"; exit 1 }
  }' "$results"
