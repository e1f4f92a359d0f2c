// The empty-directory sweep.
#pragma once

#include "fsutil/directory.h"

// Lists the subdirectories of AppParams.StartDir down to AppParams.MaxDepth,
// walks them deepest first and removes each one that holds nothing when the
// walk reaches it (and the start directory itself when RemoveStartDir is set).
// Prints a progress line per attempt and the summary, also when an error
// interrupts the walk (and throws that error on); makes the exit code 1 when
// a removal failed. Ends the process itself (never returning) when the start
// directory must not be swept (RefuseUnsafeStartDir, exit code 1) and when a
// signal interrupted the sweep (EndInterrupted, after the summary).
void RunSweep();
// RunSweep with every call on the tree made through `calls` (a fake, in tests).
void RunSweep(TDirCalls& calls);
