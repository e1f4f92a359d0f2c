// The one reader of a directory's entries, with the one policy for what a
// failed call means, which the listing, the count of a directory's entries
// and the listing's path interface share (doc/design.md, "Reading entries").
#pragma once

#include <cerrno>
#include <string_view>

#include "fsutil/directory.h"

// Whether `error`, from the open of a directory, the read of its entries or
// the examination of one, says only that the thing is gone: nothing has the
// name, or a directory on the way is none. A link met (ELOOP) proves nothing.
inline bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

// Reads the entries of `dir` ("." and ".." included) through `calls`,
// examines each one that `examine(entry)` accepts, and gives `take(entry,
// status)` each one examined; `take` returning false ends the reading.
// Returns 0, or the errno value of the first failure: `dir` unopened, a read
// or an examination that failed other than for something gone (IsGoneError);
// one for want of descriptors or memory (IsOutOfResources) goes before any
// other. A directory whose reading failed holds, for the sweep, what was
// taken before the failure; without search permission (EACCES) no entry can
// be examined, so the reading ends there.
template <class TExamine, class TTake>
int ReadDirEntries(TDirCalls& calls, const TDirFd& dir, TDirReader::TBatch batch, TExamine&& examine, TTake&& take) {
  if (!dir.IsOpen()) return IsGoneError(dir.Error()) ? 0 : dir.Error();
  TDirReader reader(dir, batch, calls);
  TDirEntry entry{};
  TEntryStatus status;
  int failure = 0;
  while (reader.Next(entry)) {
    if (!examine(entry)) continue;
    const int error = calls.StatEntry(dir, entry.name, status);
    if (error == 0) {
      if (!take(entry, status)) return failure;
      continue;
    }
    if (IsGoneError(error)) continue;
    if (IsOutOfResources(error)) return error;
    if (failure == 0) failure = error;
    if (error == EACCES) return failure;
  }
  return IsOutOfResources(reader.Error()) || failure == 0 ? reader.Error() : failure;
}
