// The empty-directory sweep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TDirTree;

// Lists the subdirectories of AppParams.StartDir down to AppParams.MaxDepth,
// walks them deepest first and removes each one that holds nothing when the
// walk reaches it (and the start directory itself when RemoveStartDir is set).
// Prints a progress line per attempt and the summary, also when an error
// interrupts the walk; makes the exit code 1 when a removal failed.
void RunSweep();

// The number of entries directly inside `dir`, a path of `tree`, counted up to
// one: the sweep only asks whether there are none.
int32_t CountDirEntries(TDirTree& tree, std::string_view dir);

// Tries to remove the directory `dir` of `tree` and tells whether it is gone
// afterwards, whatever the removal call said. `errText` receives the message of
// an error raised meanwhile, and is empty otherwise. Never throws.
bool TryRemoveDir(TDirTree& tree, std::string_view dir, std::string& errText);
