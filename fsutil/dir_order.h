// The order of a walked tree's directories for the sweep: every directory
// before everything inside it, and otherwise the order of the string list's
// sort of their printable paths, decided on names wherever that is certain.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/worker_pool.h"
#include "fsutil/dir_nodes.h"

// Appends every node of `nodes` but the top to `order`, in this order:
// - a directory always comes before everything inside it;
// - between two directories of which neither holds the other, the order is
//   that of the string list's sort (TStringList::Sort) of their printable
//   paths, `prefix` + "/" + the names on the way down: the locale's collation
//   of the upper-cased paths, so a path list sorted as before comes out as
//   before; nodes whose paths compare equal come in no particular order;
// - where the collation puts something inside a directory before the
//   directory itself (glibc does for names of combining marks, whose later
//   levels are compared from the end), the directory moves up to just before
//   the first of those.
// Reads the locale's collation and case mapping; the names are never
// joined into paths unless two of them cannot be told apart by their first
// collation level alone.
void OrderDirs(const TDirNodes& nodes, std::string_view prefix, std::vector<uint32_t>& order);
// OrderDirs with the names of each directory's children ordered on the
// workers of `pool`, the same order; on one worker it is OrderDirs. Keeps
// about eight bytes per node besides `order` while it works.
void OrderDirsOnPool(const TDirNodes& nodes, std::string_view prefix, TWorkerPool& pool, std::vector<uint32_t>& order);
