// The flat store of a tree's directories.
#include "fsutil/dir_nodes.h"

#include <algorithm>

TDirNodes::TDirNodes() {
  parents_.Push(kNoParent);
  nameAt_.Push(0);
  names_.Push('\0');
  levelBegins_.push_back(kTop);
}

uint32_t TDirNodes::Add(uint32_t parent, std::string_view name) {
  const size_t node = Count();
  if (node >= kNoParent || names_.Size() + name.size() + 1 > UINT32_MAX) throw std::bad_alloc();
  const uint32_t depth = Depth(parent) + 1;
  if (depth == levelBegins_.size()) levelBegins_.push_back(static_cast<uint32_t>(node));
  const auto nameAt = static_cast<uint32_t>(names_.Size());
  names_.Append(name.data(), name.size());
  names_.Push('\0');
  nameAt_.Push(nameAt);
  parents_.Push(parent);
  return static_cast<uint32_t>(node);
}

void TDirNodes::Reserve(size_t more, size_t nameBytes) {
  parents_.Reserve(parents_.Size() + more);
  nameAt_.Reserve(nameAt_.Size() + more);
  names_.Reserve(names_.Size() + nameBytes + more);  // each name ends with a NUL
  levelBegins_.reserve(levelBegins_.size() + 1);
}

uint32_t TDirNodes::Depth(uint32_t node) const {
  const auto after = std::upper_bound(levelBegins_.begin(), levelBegins_.end(), node);
  return static_cast<uint32_t>(after - levelBegins_.begin() - 1);
}

std::pair<uint32_t, uint32_t> TDirNodes::Children(uint32_t node) const {
  // Parents never decrease from one node to the next, so the children of one
  // node are a run that a binary search finds.
  const uint32_t* begin = parents_.Data() + 1;
  const uint32_t* end = parents_.Data() + parents_.Size();
  const auto [first, last] = std::equal_range(begin, end, node);
  return {static_cast<uint32_t>(first - parents_.Data()), static_cast<uint32_t>(last - parents_.Data())};
}

std::string_view TNodePaths::PathOf(uint32_t node) {
  if (node == TDirNodes::kTop) return topPath_;
  // Keep the part of the last path that leads to an ancestor of `node`, and
  // append the names from there down.
  const uint32_t depth = WayBelowKnown(
      nodes_, node, pathNodes_.size(), [this](uint32_t level) { return pathNodes_[level]; }, way_);
  pathNodes_.resize(depth);
  pathEnds_.resize(depth);
  if (depth == 0) {
    path_.assign(prefix_);
  } else {
    path_.resize(pathEnds_.back());
  }
  for (size_t i = way_.size(); i-- > 0;) {
    path_ += '/';
    path_ += nodes_.Name(way_[i]);
    pathNodes_.push_back(way_[i]);
    pathEnds_.push_back(path_.size());
  }
  return path_;
}
