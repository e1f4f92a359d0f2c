// Listing of the files or subdirectories of one directory, and collection
// over a tree down to a depth limit: into a caller's string list (the path
// interface, kept for other callers), or as the nodes of a held tree, which
// is what the sweep uses.
//
// Paths are byte strings with "/" as separator and are never normalised: a
// listed path is the directory's path, one "/", and the entry's name as the
// directory holds it. No failure to read is reported: what cannot be opened
// or examined contributes no entries, except that every operation throws
// EOutOfResources when a directory could not be read for want of descriptors
// or memory (it would be taken for empty), as ReadDirEntries' one policy
// says; the listing of a tree notes the other failures (TDirTree::ListingFailure)
// and takes each name once per directory. Below the directory a call starts
// from, every directory is reached by descriptor without following a symbolic
// link; a symbolic link is listed as a file and never entered.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/string_list.h"
#include "common/worker_pool.h"
#include "fsutil/dir_entries.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_tree.h"

// Called after a directory was collected: (entries now in the list or in the
// list of directories to search, the path just added). False stops the walk.
using TDirCallback = std::function<bool(int32_t count, std::string_view path)>;
// Called after a file was collected: (directories to search, entries now in
// the list, 1-based position of the directory being searched, the path just
// added). False stops the walk.
using TFileCallback =
    std::function<bool(int32_t dirCount, int32_t fileCount, int32_t dirPosition, std::string_view path)>;
// Called while one directory is read, with the number of entries delivered so
// far ("." and ".." and files included). False ends the reading of that one directory.
using TEntryCallback = std::function<bool(int32_t delivered)>;

// Whether `name` matches `mask`: "*" any run of characters, "?" one character
// (one whole multi-byte character of the locale), anything else itself.
bool MaskMatches(std::string_view mask, std::string_view name);

// Appends dir + "/" + name for every entry directly inside `dir` that is not a
// directory and whose name matches `mask`, in the directory's own order.
void ListFiles(const std::string& mask, const std::string& dir, TStringList& list);
// Appends dir + "/" + name for every subdirectory directly inside `dir`, in the
// directory's own order.
void ListDirs(const std::string& dir, TStringList& list, const TEntryCallback& onEntry = nullptr);
// Appends the subdirectories of `dir` down to `depth` levels (the direct ones
// always), then sorts the whole list, also when the callback stops the walk
// or an error leaves it.
void CollectDirs(const std::string& dir, TStringList& list, int32_t depth, const TDirCallback& onDir = nullptr);
// Appends the files matching `mask` of `dir` and of its subdirectories down to
// `depth` levels (`dir` alone for a depth of 0 or less), grouped by directory:
// `dir` first, then the others in the order of OrderDirs. The list itself is
// not sorted.
void CollectFiles(const std::string& mask, const std::string& dir, TStringList& list, int32_t depth,
                  const TDirCallback& onDir = nullptr, const TFileCallback& onFile = nullptr,
                  const TEntryCallback& onEntry = nullptr);

// Called after a directory node was collected: (directories collected so far,
// the node just added). False stops the walk.
using TDirNodeCallback = std::function<bool(int32_t count, uint32_t node)>;

// Adds the subdirectories of the tree's top down to `depth` levels (the
// direct ones always) to tree.Nodes(), which holds only the top before the
// call: level by level, under one parent in the directory's own order.
void CollectDirs(TDirTree& tree, int32_t depth, const TDirNodeCallback& onDir = nullptr);
// What the listing found in the directories it read, in the order found:
// each subdirectory's parent and name (its end in `names`), and more.
struct TSubdirsFound {
  struct TFound {
    uint32_t parent;
    uint32_t nameEnd;  // in names, past the name
    bool noSubdirs;    // its link count shows no subdirectory
    bool entersMount;
  };
  // What a directory found that enters a mount tells of it.
  struct TMountFound {
    uint64_t device;
    uint64_t fsType;  // where the device changes: the mount's file system
  };
  std::vector<TFound> found;
  std::string names;
  // One for each directory found that enters a mount, in the order found:
  // seldom any, so TFound stays small for the many.
  std::vector<TMountFound> mounts;
  // One for each directory found, where identities are asked for.
  std::vector<TDirIdentity> identities;
  // (directory, errno value) for each directory that could not be read in full.
  std::vector<std::pair<uint32_t, int>> failures;
  // The subdirectories the link counts of the directories found tell of.
  uint64_t subdirs = 0;
};
// How ReadSubdirs reads the directories of `tree`: whether link counts of 2
// on `topDevice` show no subdirectory, whether each identity is kept.
struct TSubdirReading {
  const TDirTree& tree;
  bool linkCountsTell;
  uint64_t topDevice;
  bool identify;
};
// Reads the subdirectories of `parent` through `walker` (the tree's) into
// `found`, each name once, with ReadDirEntries' policy, leaving out those
// the tree leaves out and those that lead back; notes in found.failures the
// failure that kept it from reading them all. Throws EOutOfResources.
// `taken` is the reading thread's own, for any number of directories.
void ReadSubdirs(const TSubdirReading& reading, TDirWalker& walker, uint32_t parent, TSubdirsFound& found,
                 TEntriesTaken& taken);
// Which levels CollectDirsReadingAtOnce reads at once: those that hold many
// directories, where a read is quick and threads pay only for many of them;
// or every level, where each read waits for round trips, so that even two
// directories are two waits to overlap.
enum TLevelsAtOnce : int32_t { laWideOnly = 0, laEvery = 1 };
// Holds the reads done at once on each file system of a tree: Enter before a
// worker reads a directory on a file system of `type` (FileSystemType; 0 for
// the top's), Leave once it has read it.
class TReadGates {
 public:
  virtual void Enter(uint64_t type) = 0;
  virtual void Leave(uint64_t type) = 0;

 protected:
  ~TReadGates() = default;
};
// Told what the listing reads while it reads, for a progress report.
class TListingSeen {
 public:
  // The directories `level` levels below the top are looked for from now on
  // (1: the top's own); on the calling thread.
  virtual void LevelBegun(uint32_t level) = 0;
  // Worker `worker` (0 on the calling thread) read a directory and found
  // `found` subdirectories in it that it keeps; from that worker's thread.
  virtual void DirRead(uint32_t worker, size_t found) = 0;

 protected:
  ~TListingSeen() = default;
};
// CollectDirs with the directories of the levels `levels` says read at once
// by the workers of `pool`, worker w through walkers[w] (a walker of `tree`
// that nothing else uses meanwhile). The nodes come out exactly as CollectDirs
// adds them; `onDir` is called on the calling thread. Fewer than two workers
// with a walker read nothing at once. With `gates`, each read on the pool
// passes them; `seen`, when given, is told of every read.
void CollectDirsReadingAtOnce(TDirTree& tree, int32_t depth, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                              TLevelsAtOnce levels, const TDirNodeCallback& onDir = nullptr,
                              TReadGates* gates = nullptr, TListingSeen* seen = nullptr);
