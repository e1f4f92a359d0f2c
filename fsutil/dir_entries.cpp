// A run of a directory's entries, read ahead and examined at once.
#include "fsutil/dir_entries.h"

bool TEntryRun::Fill(TDirReader& reader) {
  entries_.clear();
  names_.clear();
  TDirEntry entry{};
  while (entries_.size() < kMostEntries) {
    if (!reader.Next(entry)) return false;
    entries_.push_back({names_.size(), entry.nameLength, entry.kind, entry.inode, kNotAhead});
    names_.append(entry.name, entry.nameLength);
    names_.push_back('\0');
  }
  return true;
}

TDirEntry TEntryRun::Entry(size_t at) const {
  const TCopied& copied = entries_[at];
  return {names_.data() + copied.nameBegin, copied.nameLength, copied.kind, copied.inode};
}

int TEntryRun::Examine(TDirCalls& calls, const TDirFd& dir, size_t at, TEntryStatus& status) {
  const size_t ahead = entries_[at].ahead;
  if (ahead == kNotAhead) return calls.StatEntry(dir, names_.data() + entries_[at].nameBegin, status);
  status = statuses_[ahead];
  return errors_[ahead];
}
