// The sweep over a large tree that another process keeps changing: it
// creates and removes files and directories, and swaps directories for
// symbolic links that lead outside the tree (to a sibling tree of empty
// directories, to the tree's own parent, nowhere). Afterwards nothing outside
// the start directory has changed, every file the other process made and did
// not remove itself is still there, the program ended normally, and its
// output is well formed with a summary that adds up. A few rounds, each
// bounded in operations.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

constexpr int kRounds = 3;
constexpr long kMaxOperations = 400000;
// The changes the sweep must not outrun: it cannot end before they are made.
constexpr long kLeastOperations = 1000;
constexpr long kLeastSwaps = 20;

// What the other process has done so far, in memory shared with it.
struct TChangesSoFar {
  std::atomic<long> operations{0};
  std::atomic<long> swaps{0};
  std::atomic<bool> ended{false};
};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "lock-free, so shared between processes");

// What the other process did, as it reports it when told to stop.
struct TChanges {
  std::set<std::string> liveFiles;  // names (unique) of the files it made and did not remove
  long operations = 0;
  long swaps = 0;
};

// The other process: works on `dirs` (paths below `tree`) until a byte arrives
// on `stopFd`, telling `soFar` as it goes, then writes the names of its live
// files to `reportPath`. It never works through one of its own links, so it
// touches nothing outside.
[[noreturn]] void ChangeTreeUntilStopped(const std::string& base, const std::string& tree,
                                         std::vector<std::string> dirs, int readyFd, int stopFd,
                                         const std::string& reportPath, unsigned seed, TChangesSoFar& soFar) {
  std::mt19937 random(seed);
  std::set<std::string> swapped;  // paths that are now links: nothing below them is worked on
  std::set<std::string> liveFiles;
  std::map<std::string, std::string> filePaths;  // name -> path at creation
  const std::vector<std::string> targets = {
      base + "/outside", base + "/outside/o3", base + "/outside/o7/sub", base, "..", "../..", base + "/nowhere"};
  auto throughLink = [&](const std::string& path) {
    for (size_t slash = path.find('/', tree.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (swapped.count(path.substr(0, slash))) return true;
    }
    return swapped.count(path) > 0;
  };
  const char ready = 'r';
  (void)!::write(readyFd, &ready, 1);
  long operations = 0;
  long swaps = 0;
  for (; operations < kMaxOperations; ++operations) {
    soFar.operations.store(operations, std::memory_order_relaxed);
    if (operations % 256 == 0) {
      pollfd stop{stopFd, POLLIN, 0};
      if (::poll(&stop, 1, 0) > 0) break;
    }
    const std::string dir = dirs[random() % dirs.size()];
    const int choice = static_cast<int>(random() % 100);
    if (choice < 40) {
      if (throughLink(dir)) continue;
      const std::string name = "f" + std::to_string(seed) + "_" + std::to_string(operations);
      const int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        ::close(fd);
        liveFiles.insert(name);
        filePaths[name] = dir + "/" + name;
      }
    } else if (choice < 55) {
      if (filePaths.empty()) continue;
      auto it = filePaths.begin();
      std::advance(it, static_cast<long>(random() % std::min<size_t>(filePaths.size(), 64)));
      // The path may be stale (a directory on it was swapped away): then the file stays.
      if (!throughLink(it->second) && ::unlink(it->second.c_str()) == 0) liveFiles.erase(it->first);
      filePaths.erase(it);
    } else if (choice < 75) {
      if (throughLink(dir)) continue;
      const std::string child = dir + "/n" + std::to_string(operations);
      if (::mkdir(child.c_str(), 0755) == 0) dirs.push_back(child);
    } else if (choice < 92) {
      // A directory becomes a link: it moves aside within its parent, with
      // all it holds, and a link takes its name.
      if (throughLink(dir)) continue;
      const std::string aside = dir + ".moved" + std::to_string(operations);
      if (::rename(dir.c_str(), aside.c_str()) != 0) continue;
      if (::symlink(targets[random() % targets.size()].c_str(), dir.c_str()) == 0) {
        swapped.insert(dir);
        soFar.swaps.store(++swaps, std::memory_order_relaxed);
      }
      dirs.push_back(aside);
    } else {
      // A link becomes a directory again.
      if (swapped.empty()) continue;
      auto it = swapped.begin();
      std::advance(it, static_cast<long>(random() % swapped.size()));
      const std::string link = *it;
      if (::unlink(link.c_str()) == 0 && ::mkdir(link.c_str(), 0755) == 0) swapped.erase(it);
    }
  }
  soFar.ended.store(true);
  std::ofstream report(reportPath);
  report << operations << " " << swaps << "\n";
  for (const std::string& name : liveFiles) report << name << "\n";
  report.close();
  _exit(report ? 0 : 1);
}

TChanges ReadChanges(const std::string& reportPath) {
  TChanges changes;
  std::ifstream report(reportPath);
  report >> changes.operations >> changes.swaps;
  for (std::string name; report >> name;) changes.liveFiles.insert(name);
  return changes;
}

// The names of the regular files below `root`, found without following links.
std::multiset<std::string> FileNames(const std::string& root) {
  std::multiset<std::string> names;
  for (const std::string& entry : ListTree(root)) {
    struct stat st {};
    if (::lstat((root + "/" + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.insert(entry.substr(entry.rfind('/') + 1));
    }
  }
  return names;
}

// Checks every line of a sweep's output below `tree` and that the summary
// adds up with the progress lines and the exit code.
void ExpectConsistentOutput(const std::string& tree, const TRunResult& result) {
  std::istringstream lines(result.out);
  std::map<std::string, int> counts;
  std::set<std::string> reported;
  int ok = 0;
  int failed = 0;
  bool blankSeen = false;
  const std::string head = "Removing directory: \"";
  static constexpr char kOk[] = "\" ... OK";
  static constexpr char kFailed[] = "\" ... FAILED";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(head)) {
      ASSERT_TRUE(counts.empty() && !blankSeen) << "a progress line after the summary: " << line;
      const bool isOk = line.ends_with(kOk);
      ASSERT_TRUE(isOk || line.ends_with(kFailed)) << line;
      const size_t suffix = std::strlen(isOk ? kOk : kFailed);
      ASSERT_GT(line.size(), head.size() + suffix) << line;
      const std::string path = line.substr(head.size(), line.size() - head.size() - suffix);
      EXPECT_TRUE(path.starts_with(tree + "/")) << "not below the start directory: " << line;
      EXPECT_TRUE(reported.insert(path).second) << "reported twice: " << path;
      (isOk ? ok : failed) += 1;
    } else if (line.empty()) {
      ASSERT_FALSE(blankSeen) << "a second empty line";
      ASSERT_TRUE(counts.empty()) << "an empty line inside the summary";
      blankSeen = true;
    } else {
      const size_t colon = line.find(": ");
      ASSERT_NE(std::string::npos, colon) << line;
      const std::string label = line.substr(0, colon);
      ASSERT_TRUE(label == "All directories" || label == "Empty directories" || label == "Removed directories" ||
                  label == "Errors")
          << line;
      const std::string number = line.substr(colon + 2);
      ASSERT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) << line;
      ASSERT_EQ(0u, counts.count(label)) << line;
      counts[label] = std::stoi(number);
    }
  }
  ASSERT_EQ(1u, counts.count("All directories"));
  ASSERT_EQ(1u, counts.count("Empty directories"));
  ASSERT_EQ(1u, counts.count("Removed directories"));
  EXPECT_EQ(ok, counts["Removed directories"]);
  EXPECT_EQ(failed, counts.count("Errors") ? counts["Errors"] : 0);
  EXPECT_EQ(failed > 0, counts.count("Errors") == 1);
  EXPECT_EQ(ok + failed, counts["Empty directories"]);
  EXPECT_LE(counts["Empty directories"], counts["All directories"]);
  EXPECT_EQ(ok > 0, blankSeen);
  EXPECT_EQ(failed > 0 ? 1 : 0, result.exitCode);
}

// The first two processors this process may run on ("0,1", say; one alone
// when it has no more), for taskset.
std::string TwoOfOurProcessors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return "0";
  std::string list;
  int taken = 0;
  for (size_t cpu = 0; cpu < static_cast<size_t>(CPU_SETSIZE) && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    list += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
  }
  return list.empty() ? "0" : list;
}

// A TChangesSoFar in memory that the processes forked after it share.
class TSharedChanges {
 public:
  TSharedChanges() {
    void* at = ::mmap(nullptr, sizeof(TChangesSoFar), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) soFar_ = new (at) TChangesSoFar;
  }
  ~TSharedChanges() {
    if (soFar_ != nullptr) ::munmap(soFar_, sizeof(TChangesSoFar));
  }
  TSharedChanges(const TSharedChanges&) = delete;
  TSharedChanges& operator=(const TSharedChanges&) = delete;
  // Null when the memory could not be had.
  TChangesSoFar* Get() const { return soFar_; }

 private:
  TChangesSoFar* soFar_ = nullptr;
};

// Waits, without a time limit of its own, until the other process has made
// the least changes, or has ended.
void WaitForTheLeastChanges(const TChangesSoFar& soFar, pid_t changer) {
  for (;;) {
    if (soFar.operations.load(std::memory_order_relaxed) > kLeastOperations &&
        soFar.swaps.load(std::memory_order_relaxed) > kLeastSwaps) {
      return;
    }
    siginfo_t info{};
    if (soFar.ended.load() || (::waitid(P_PID, static_cast<id_t>(changer), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == changer)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// What a pipe holds before a writer waits, as RunProgram makes them.
size_t PipeCapacity() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return 0;
  const int capacity = ::fcntl(ends[0], F_GETPIPE_SZ);
  ::close(ends[0]);
  ::close(ends[1]);
  return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

}  // namespace

TEST(StressTest, ATreeChangingUnderTheSweep) {
  const size_t pipeCapacity = PipeCapacity();
  ASSERT_GT(pipeCapacity, 0u) << "F_GETPIPE_SZ failed";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // tmpfs keeps the tree in memory: the sweep then races the other process
    // instead of waiting for a disk.
    TTempDir temp(PathExists("/dev/shm") ? "/dev/shm" : "/tmp");
    const std::string& base = temp.Path();
    const std::string tree = base + "/t";
    // 13 + 169 + 2197 + 28561 directories below t; every seventh leaf gets a file.
    std::vector<std::string> entries = Forest(13, 4);
    const size_t firstLeaf = entries.size() - 28561;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    for (size_t at = 1; at < entries.size(); ++at) {
      dirs.push_back(base + "/" + entries[at].substr(0, entries[at].size() - 1));
      if (at >= firstLeaf && at % 7 == 0) files.push_back(entries[at] + "keep" + std::to_string(files.size()));
    }
    ASSERT_EQ(30940u, dirs.size());
    entries.insert(entries.end(), files.begin(), files.end());
    ASSERT_NO_FATAL_FAILURE(BuildTree(base, entries));
    std::vector<std::string> outsideEntries;
    for (int i = 0; i < 10; ++i) {
      outsideEntries.push_back("outside/o" + std::to_string(i) + "/sub/");
      outsideEntries.push_back("outside/o" + std::to_string(i) + "/empty/");
    }
    outsideEntries.push_back("outside/o5/file");
    BuildTree(base, outsideEntries);
    const std::vector<std::string> outsideBefore = ListTree(base + "/outside");
    const std::multiset<std::string> filesBefore = FileNames(tree);
    ASSERT_EQ(files.size(), filesBefore.size());

    int ready[2];
    int stop[2];
    ASSERT_EQ(0, ::pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(stop, O_CLOEXEC));
    const std::string reportPath = base + "/changes.txt";
    const TSharedChanges shared;
    ASSERT_NE(nullptr, shared.Get()) << "mmap failed";
    const pid_t changer = ::fork();
    ASSERT_GE(changer, 0);
    if (changer == 0) {
      ChangeTreeUntilStopped(base, tree, dirs, ready[1], stop[0], reportPath, static_cast<unsigned>(1000 + round),
                             *shared.Get());
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));

    TRunOptions options;
    options.env = {{"LC_ALL", "C"}};
    // On two processors the sweep still runs on threads while the other
    // process has the rest of the machine. Its lines are read only once that
    // process made the least changes: lines that outgrow the pipe keep the
    // sweep from ending before them, however the two are scheduled.
    options.prefix = {"taskset", "-c", TwoOfOurProcessors()};
    options.beforeReadingOut = [&](size_t) { WaitForTheLeastChanges(*shared.Get(), changer); };
    const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", tree}, options);

    ASSERT_EQ(1, ::write(stop[1], "s", 1));
    int status = 0;
    ASSERT_EQ(changer, ::waitpid(changer, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the changing process failed";
    for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
    const TChanges changes = ReadChanges(reportPath);
    EXPECT_GT(result.out.size(), pipeCapacity) << "the lines fit in the pipe: the sweep could end before the changes";
    EXPECT_GT(changes.operations, kLeastOperations) << "the tree hardly changed during the sweep";
    EXPECT_GT(changes.swaps, kLeastSwaps);

    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ("", result.err);
    ExpectConsistentOutput(tree, result);
    EXPECT_EQ(outsideBefore, ListTree(base + "/outside")) << "something outside the start directory changed";
    std::set<std::string> besideTree;
    for (const std::string& entry : ListTree(base)) besideTree.insert(entry.substr(0, entry.find('/')));
    EXPECT_EQ((std::set<std::string>{"changes.txt", "outside", "t"}), besideTree);
    // No file is lost: the ones there before and the other process's live
    // ones are all still there, once each.
    const std::multiset<std::string> filesAfter = FileNames(tree);
    for (const std::string& name : filesBefore) EXPECT_EQ(1u, filesAfter.count(name)) << name;
    for (const std::string& name : changes.liveFiles) EXPECT_EQ(1u, filesAfter.count(name)) << name;
    EXPECT_EQ(filesBefore.size() + changes.liveFiles.size(), filesAfter.size());
  }
}
