// The empty-directory sweep.
#pragma once

#include <cstdint>
#include <string>

class TDirTree;

// Lists the subdirectories of AppParams.StartDir down to AppParams.MaxDepth,
// walks them deepest first and removes each one that holds nothing when the
// walk reaches it (and the start directory itself when RemoveStartDir is set).
// Prints a progress line per attempt and the summary, also when an error
// interrupts the walk; makes the exit code 1 when a removal failed.
void RunSweep();

// The number of entries directly inside the directory `node` of `tree`,
// counted up to one: the sweep only asks whether there are none.
int32_t CountDirEntries(TDirTree& tree, uint32_t node);

// Tries to remove the directory `node` of `tree` and tells whether it is gone:
// when the kernel removed it, it is; when the kernel refused, whether a
// directory still stands there decides. `errText` receives the message of an
// error raised meanwhile, and is empty otherwise. Never throws.
bool TryRemoveDir(TDirTree& tree, uint32_t node, std::string& errText);
