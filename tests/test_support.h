// Shared helpers of the tests: a temporary directory with a tree built from a
// list, a runner for the built program, and the locales made for the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A fresh directory under /tmp (or `parent`), removed with everything in it
// when the object goes away.
class TTempDir {
 public:
  explicit TTempDir(const std::string& parent = "/tmp");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Builds entries below `root`: "a/b/" is a directory (parents made as needed;
// one that is there already is kept, "" is `root` itself), "a/keep.txt" an
// empty file, "l->target" a symbolic link to target, "p|" a FIFO. Fails the
// current test on any error.
void BuildTree(const std::string& root, const std::vector<std::string>& entries);

// Whether `path` exists (a dangling symbolic link counts), without following links.
bool PathExists(const std::string& path);

// The relative paths of everything below `root`, sorted bytewise; directories
// end in "/".
std::vector<std::string> ListTree(const std::string& root);

// Removes `path` and everything below it, however deep; permissions are
// restored first.
void RemoveTree(const std::string& path);

// Entries for BuildTree: about `dirs` directories, deep as well as wide, with
// content of every kind here and there, the same for the same seed.
std::vector<std::string> RandomTree(uint32_t seed, int dirs);

// Entries for BuildTree: a forest whose top is `prefix` ("t/"; "" for the
// directory given to BuildTree), in which every directory on level i below it
// holds fanouts[i] others, named by ForestName ("t/d0/d07/"); parents first,
// level by level.
std::vector<std::string> Forest(const std::vector<int>& fanouts, const std::string& prefix = "t/");
// The same, with `fanout` directories in each down to `depth` levels.
std::vector<std::string> Forest(int fanout, int depth, const std::string& prefix = "t/");

// The name of directory `child` of `fanout` in a Forest: "d" and the number,
// padded with zeros to the width of the greatest, so that names sort as their
// numbers do, under any locale.
std::string ForestName(int child, int fanout);

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// `args` as one text for a trace: each argument in brackets.
std::string Joined(const std::vector<std::string>& args);

// The items of a list that has Count() and operator[] (a TStringList), in order.
template <typename TList>
std::vector<std::string> Items(const TList& list) {
  std::vector<std::string> items;
  for (size_t i = 0; i < list.Count(); ++i) items.emplace_back(list[i]);
  return items;
}

// The sanitizer this build carries ("AddressSanitizer", "ThreadSanitizer"),
// for a test whose limits leave no room for its run-time; empty without one.
std::string SanitizerInBuild();

// The first processor this process may run on, for a run confined to it, and
// into `usable` how many it may run on; -1 when the mask cannot be read.
int FirstUsableProcessor(int* usable);

struct TRunResult {
  std::string out;
  std::string err;
  int exitCode = -1;   // exit status when the process exited normally
  int termSignal = 0;  // the signal that ended it, 0 when it exited
};

struct TRunOptions {
  std::string workDir;                                    // empty: the test's own
  std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
  std::string stdoutPath;                                 // non-empty: standard output goes to this file
  bool closeStdoutEarly = false;                          // standard output is a pipe closed before the program starts
  // The program starts with every signal at its default and none blocked,
  // whatever the test runner set, but for this one ignored (as under nohup).
  int ignoredSignal = 0;
  bool onTerminal = false;  // standard output is a pseudo-terminal that passes every byte on unchanged
  // Standard error is that pseudo-terminal too (then its bytes come into `out`
  // beside standard output's), or alone on one (then they come into `err`).
  bool errOnTerminal = false;
  unsigned short terminalColumns = 0;  // the terminal's width; 0: none is told
  // Called after each read of the terminal with the program's process and
  // every byte the terminal received so far.
  std::function<void(pid_t pid, const std::string& terminalBytes)> afterReadingTerminal;
  std::vector<std::string> prefix;  // run as prefix... program args (setpriv, ...)
  // Called before each read of standard output with the bytes read so far;
  // it may wait, which holds the program back once the pipe is full.
  std::function<void(size_t outRead)> beforeReadingOut;
  // Called after each read of standard output (of the terminal when it is
  // one) with the program's process and every byte read from it so far.
  std::function<void(pid_t pid, const std::string& outBytes)> afterReadingOut;
  // Called once the program has started, before any of its output is read,
  // with its process: it may wait for the program to block in a write.
  std::function<void(pid_t pid)> onStarted;
  // Set: the child runs this instead of the program, in this test's own
  // code, and ends with the status it returns.
  std::function<int()> inChild;
};

// Runs `program` with `args` (argument 0 is `program` itself) and collects its
// output and status. Standard input is /dev/null.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const TRunOptions& options = {});

// What a throw-away chroot's script reported: the program's output, then a
// line "@@exit=N", then the entries that are gone, one a line ("./a/b").
struct TChrootRun {
  std::string out;
  int exitCode = -1;
  std::vector<std::string> gone;  // entries below the chroot's top that are gone, "./a/b"
  std::string failure;            // why the harness itself failed, empty when it worked
};

// Reads what such a script printed (see TChrootRun), run as `result`.
TChrootRun ReadChrootRun(const TRunResult& result);

// Whether this process may make mount namespaces, mount and chroot.
bool MayUseChroot();

// The voidnest binary under test (from the environment CTest sets).
std::string VoidnestBinary();

// Whether `name` (such as "en_US.UTF-8") is usable by setlocale(). The
// locales are made before the tests start, by the GenerateLocales step of the
// test run (tests/generate_locales.sh), in generated-locales beside the test
// binaries; this only reads what that step left, pointing LOCPATH there when
// the step says so. A failure carries the reason, such as localedef's words.
::testing::AssertionResult LocaleAvailable(const std::string& name);

// The environment variables a child needs to find the locale `name` that
// LocaleAvailable found.
std::map<std::string, std::optional<std::string>> LocaleEnvironment(const std::string& name);

// The unprivileged user that tests run the program as: uid 65534 (through
// setpriv) when the tests run as root, else the user running them.
struct TUnprivileged {
  static bool Available();                      // whether the program can be run as that user
  static std::vector<std::string> Prefix();     // setpriv --reuid=65534 ..., or nothing
  static void GiveTo(const std::string& path);  // chown -R to that user (as root)
};
