// The sweep's one decision per directory: whether it holds anything, and if
// not, its removal, told as one outcome. Every walk of the sweep (on one
// thread, on the pool, reading ahead) tries each directory through
// TDirRemoval::Attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/no_count.h"
#include "fsutil/dir_tree.h"
#include "fsutil/removal_outcome.h"

// Whether an attempt reads a directory before it asks the kernel to remove
// it, or asks first and reads only when the refusal proves nothing.
enum TRemovalOrder : int32_t { orReadFirst = 0, orRemoveFirst = 1 };

// Called once the directory is known to hold nothing, just before the removal
// that decides its outcome: for a line that must show before that removal.
using TBeforeRemoval = std::function<void()>;

// The entries directly inside the directory `node`, counted up to one: the
// sweep only asks whether there are none.
int32_t CountDirEntries(TDirWalker& walker, uint32_t node);

// Tries to remove the directory `node` and tells whether it is gone; `errText`
// receives the message of an error raised meanwhile, empty otherwise. Never throws.
bool TryRemoveDir(TDirWalker& walker, uint32_t node, std::string& errText);

// The removal decision of one sweep; const, so the workers of a walk share it.
class TDirRemoval {
 public:
  // Asks once whether a refusal of the kernel proves content (see doc/design.md).
  explicit TDirRemoval(TRemovalOrder order);

  // Tries the directory `node` through `walker` (used by no other thread
  // meanwhile); `errText` holds the message of a roFailed attempt that has
  // one. Throws EOutOfResources when `node` could not be reached or read for
  // want of descriptors or memory, and what `beforeRemoval` throws. Read
  // first, `entries` may give the count a read done ahead made instead
  // (kNoCount: nobody counted them).
  TRemovalOutcome Attempt(TDirWalker& walker, uint32_t node, std::string& errText,
                          const TBeforeRemoval& beforeRemoval = nullptr, int32_t entries = kNoCount) const;

 private:
  TRemovalOrder order_;
  bool refusalProvesContent_;
};
