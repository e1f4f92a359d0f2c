// The order OrderDirs promises, worked out the slow way from whole paths, for
// the unit test and the fuzz target to hold the fast one against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/dir_nodes.h"

// Adds to `nodes` (holding only the top) the directories that `paths` name
// below the top, each with every directory on its way ("a/b" makes a and
// a/b; empty names, "." and ".." are skipped), as a walk would add them:
// level by level, siblings in the order first named. Stops at `mostDirs`
// nodes, the top included.
void BuildDirNodes(const std::vector<std::string>& paths, size_t mostDirs, TDirNodes& nodes);

// The printable path of `node`: `prefix`, then "/" and a name for each level.
std::string PathOf(const TDirNodes& nodes, std::string_view prefix, uint32_t node);

// Every node but the top sorted by the sort keys of their whole paths (ties by
// node), then each directory moved up to just before the first thing inside it
// that sorts before it, the outer first. `collationKeptParentsFirst` tells
// whether no directory had to move.
std::vector<uint32_t> ReferenceOrder(const TDirNodes& nodes, std::string_view prefix, bool& collationKeptParentsFirst);

// Whether `order` is ReferenceOrder() for some order among the nodes whose
// paths have equal keys: empty when it is, else where and how it is not.
std::string DifferenceFromReferenceOrder(const TDirNodes& nodes, std::string_view prefix,
                                         const std::vector<uint32_t>& order);
