// The removal decision: remove or read first, retry, look whether it is gone.
#include "fsutil/dir_removal.h"

#include <cerrno>
#include <exception>

int32_t CountDirEntries(TDirWalker& walker, uint32_t node) { return walker.CountEntries(node, 1); }

bool TryRemoveDir(TDirWalker& walker, uint32_t node, std::string& errText) {
  errText.clear();
  try {
    // A refusal is not the last word: what counts is whether a directory
    // still stands there afterwards (one removed meanwhile by another
    // process is gone all the same).
    return walker.RemoveDir(node) == 0 || walker.DirGone(node);
  } catch (const std::exception& error) {
    errText = error.what();
    return false;
  }
}

TDirRemoval::TDirRemoval(TRemovalOrder order)
    : order_(order), refusalProvesContent_(order == orRemoveFirst && ExaminesEveryEntry()) {}

TRemovalOutcome TDirRemoval::Attempt(TDirWalker& walker, uint32_t node, std::string& errText,
                                     const TBeforeRemoval& beforeRemoval, int32_t entries) const {
  if (order_ == orRemoveFirst) {
    const int refusal = walker.RemoveDir(node);
    if (refusal == 0) return roRemoved;
    // A refusal for content proves an entry that a read would count only
    // where the listing read the directory without a failure, or, where its
    // link count spared it the listing's read, where every entry could be
    // examined, by privilege or by permission; otherwise the directory is
    // read, as it would be first (doc/design.md).
    if (refusal == ENOTEMPTY || refusal == EEXIST) {
      const int listing = walker.ListingFailure(node);
      if (listing == 0) return roNotEmpty;
      if (listing == TDirTree::kSkippedByLinkCount && (refusalProvesContent_ || walker.EntriesExaminable(node))) {
        return roNotEmpty;
      }
    }
  }
  if ((entries == kNoCount ? CountDirEntries(walker, node) : entries) > 0) return roNotEmpty;
  if (beforeRemoval) beforeRemoval();
  return TryRemoveDir(walker, node, errText) ? roRemoved : roFailed;
}
