// End-to-end tests of bind mounts that lead from inside the tree back to the
// start directory, to a directory above it, or to a directory above them in
// the tree: such a directory is neither listed, counted, entered nor tried,
// and nothing beside the tree is touched. Each runs in a chroot on a tmpfs
// inside a private mount namespace, so a fault can only empty that tmpfs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

// A tmpfs at $1 holding the program ($2), its libraries and /proc (the
// sanitizers read it at exit); the directories $4 (one path a line, below the
// tmpfs) are made, then each bind mount of $5 ("SOURCE TARGET" a line; a
// SOURCE of "tmpfs" mounts a fresh one, "mkdir" makes TARGET) is mounted.
// The program runs in the chroot with the remaining arguments, confined to
// processor $3 unless that is "-". Prints the output, "@@exit=N" and the
// directories that are gone afterwards ("./p/t/e").
const char kBindLoopScript[] = R"sh(
set -eu
top=$1; binary=$2; cpu=$3; dirs=$4; binds=$5; shift 5
mount -t tmpfs -o size=64m,mode=755 voidnest-loops "$top"
mkdir -p "$top/bin" "$top/proc"
cp "$binary" "$top/bin/voidnest"
for lib in $(ldd "$binary" | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$top$(dirname "$lib")"
  cp -L "$lib" "$top$lib"
done
cd "$top"
printf '%s\n' "$dirs" | while read -r dir; do mkdir -p "./$dir"; done
mount -t proc -o ro proc ./proc
list() { find . -path ./bin -prune -o -path './lib*' -prune -o -path ./usr -prune -o -path ./proc -prune -o -print | sort; }
list > "$top.before"
printf '%s\n' "$binds" | while read -r source target; do
  case $source in
    tmpfs) mount -t tmpfs -o size=1m voidnest-inner "./$target" ;;
    mkdir) mkdir -p "./$target" ;;
    *) mount --bind "./$source" "./$target" ;;
  esac
done
prefix=
[ "$cpu" = - ] || prefix="taskset -c $cpu"
set +e
$prefix chroot "$top" /bin/voidnest "$@" > "$top.out" < /dev/null
code=$?
set -e
cat "$top.out"
echo "@@exit=$code"
# The bind mounts go first, so that only the tmpfs itself is listed.
printf '%s\n' "$binds" | tac | while read -r source target; do [ "$source" = mkdir ] || umount "./$target"; done
umount ./proc
list > "$top.after"
comm -23 "$top.before" "$top.after"
)sh";

// Runs the program on `startDir` in a fresh chroot with `dirs` and `binds`
// (see kBindLoopScript), on processor `cpu` or, when it is negative, on all.
TChrootRun RunWithBinds(const std::string& dirs, const std::string& binds, const std::string& startDir, int cpu) {
  TTempDir place;
  const std::string top = place / "top";
  EXPECT_EQ(0, ::mkdir(top.c_str(), 0755));
  const std::vector<std::string> command{
      "sh", "-c",  kBindLoopScript, "sh", top, VoidnestBinary(), cpu < 0 ? "-" : std::to_string(cpu),
      dirs, binds, startDir};
  TRunOptions options;
  options.prefix = {"unshare", "--mount", "--propagation", "private"};
  options.env = {{"LC_ALL", "C"}};
  TChrootRun run = ReadChrootRun(RunProgram("/bin/sh", command, options));
  EXPECT_EQ("", run.failure);
  return run;
}

// "w/000" to "w/149": a level wide enough to be read on threads where
// there are several processors.
std::string WideLevel(const std::string& parent) {
  std::string dirs;
  char name[8];
  for (int i = 0; i < 150; ++i) {
    std::snprintf(name, sizeof name, "%03d", i);
    dirs += parent + "/w/" + name + "\n";
  }
  return dirs;
}

// The lines of the removal of w/149 down to w/000 below `parent`, but for `kept`.
std::string WideLevelRemoved(const std::string& parent, const std::vector<int>& kept) {
  std::string lines;
  char name[8];
  for (int i = 149; i >= 0; --i) {
    if (std::find(kept.begin(), kept.end(), i) != kept.end()) continue;
    std::snprintf(name, sizeof name, "%03d", i);
    lines += ExpectedRemoving(parent + "/w/" + name);
  }
  return lines;
}

// The entries the script lists as gone once w/000 to w/149 below `parent`
// went, but for `kept`.
std::vector<std::string> WideLevelGone(const std::string& parent, const std::vector<int>& kept) {
  std::vector<std::string> gone;
  char name[8];
  for (int i = 0; i < 150; ++i) {
    if (std::find(kept.begin(), kept.end(), i) != kept.end()) continue;
    std::snprintf(name, sizeof name, "%03d", i);
    gone.push_back("./" + parent + "/w/" + name);
  }
  return gone;
}

TEST(BindLoopTest, ADirectoryThatLeadsBackIsNeitherCountedNorEntered) {
  if (!MayUseChroot()) GTEST_SKIP() << "needs root and unshare --mount to run the program in a throw-away chroot";
  int usable = 0;
  const int cpu = FirstUsableProcessor(&usable);
  ASSERT_GE(cpu, 0) << "sched_getaffinity failed";
  // Beside the tree /p/t, the canary /p/pcanary/x/y must survive every run.
  const std::string kCanary = "p/pcanary/x/y\n";
  std::vector<std::string> wideGone = WideLevelGone("p/t", {77, 100});
  wideGone.insert(wideGone.begin(), "./p/t/e");
  std::vector<std::string> twiceGone = WideLevelGone("s", {20, 140});
  twiceGone.insert(twiceGone.begin(), {"./s/a", "./s/a/e"});
  const struct {
    const char* name;
    std::string dirs;
    std::string binds;
    std::string startDir;
    std::string wantOut;
    std::vector<std::string> wantGone;
    int wantExit = 0;
  } kCases[] = {
      {"a directory above the start",
       "p/t/e\np/t/m\n" + kCanary,
       "p p/t/m",
       "/p/t",
       ExpectedRemoving("/p/t/e") + ExpectedSummary(1, 1, 1),
       {"./p/t/e"}},
      {"the start itself",
       "t11/e\nt11/m\n" + kCanary,
       "t11 t11/m",
       "/t11",
       ExpectedRemoving("/t11/e") + ExpectedSummary(1, 1, 1),
       {"./t11/e"}},
      {"a directory above it in the tree",
       "q/a/b/m\nq/a/c\nq/z\n" + kCanary,
       "q/a q/a/b/m",
       "/q",
       ExpectedRemoving("/q/z") + ExpectedRemoving("/q/a/c") + ExpectedSummary(4, 2, 2),
       {"./q/a/c", "./q/z"}},
      // Another file system mounted inside is crossed as before.
      {"a file system mounted inside",
       "p/t/m\n" + kCanary,
       "tmpfs p/t/m\nmkdir p/t/m/x/y\nmkdir p/t/m/z",
       "/p/t",
       ExpectedRemoving("/p/t/m/z") + ExpectedRemoving("/p/t/m/x/y") + ExpectedRemoving("/p/t/m/x") +
           ExpectedRemoving("/p/t/m", "FAILED") + ExpectedSummary(4, 4, 3, 1),
       {},
       1},
      // One directory met at two places is kept where the listing meets it
      // first (the shallower, at one depth the one read first) and left out
      // at the other, where it cannot be removed: a mount point.
      {"a directory bound below another",
       "s/a/e\ns/b/m\n" + kCanary,
       "s/a s/b/m",
       "/s",
       ExpectedRemoving("/s/a/e") + ExpectedRemoving("/s/a") + ExpectedSummary(3, 2, 2),
       {"./s/a", "./s/a/e"}},
      {"a directory bound above itself",
       "s/a/x/e\ns/m\n" + kCanary,
       "s/a/x s/m",
       "/s",
       ExpectedRemoving("/s/m/e") + ExpectedRemoving("/s/m", "FAILED") + ExpectedSummary(3, 2, 1, 1),
       {"./s/a/x/e"},
       1},
      {"a file system bound at two places",
       "s/m1\ns/d/m2\n" + kCanary,
       "tmpfs s/m1\nmkdir s/m1/e\ns/m1 s/d/m2",
       "/s",
       ExpectedRemoving("/s/m1/e") + ExpectedRemoving("/s/m1", "FAILED") + ExpectedSummary(3, 2, 1, 1),
       {},
       1},
      // Met twice in a wide level: w/020/m and w/140/m are both a.
      {"a directory bound twice in a wide level", "s/a/e\ns/w/020/m\ns/w/140/m\n" + WideLevel("s") + kCanary,
       "s/a s/w/020/m\ns/a s/w/140/m", "/s",
       WideLevelRemoved("/s", {20, 140}) + ExpectedRemoving("/s/a/e") + ExpectedRemoving("/s/a") +
           ExpectedSummary(153, 150, 150),
       twiceGone},
      // Found while a wide level is read, on threads where there are several
      // processors: w/077/m leads above the start, w/100/m to w.
      {"found in a wide level", "p/t/e\np/t/w/077/m\np/t/w/100/m\n" + WideLevel("p/t") + kCanary,
       "p p/t/w/077/m\np/t/w p/t/w/100/m", "/p/t",
       WideLevelRemoved("/p/t", {77, 100}) + ExpectedRemoving("/p/t/e") + ExpectedSummary(152, 149, 149), wideGone},
  };
  for (const auto& c : kCases) {
    for (const bool oneProcessor : {true, false}) {
      if (!oneProcessor && usable < 2) continue;
      SCOPED_TRACE(std::string(c.name) + (oneProcessor ? ", one processor" : ", all processors"));
      const TChrootRun run = RunWithBinds(c.dirs, c.binds, c.startDir, oneProcessor ? cpu : -1);
      EXPECT_EQ(c.wantOut, run.out);
      EXPECT_EQ(c.wantExit, run.exitCode);
      EXPECT_EQ(c.wantGone, run.gone);
    }
  }
}

}  // namespace
