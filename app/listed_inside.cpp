// What a read ahead leaves out, and what the walk adds back.
#include "app/listed_inside.h"

#include <string_view>
#include <unordered_set>

TListedInside::TListedInside(const TDirNodes& nodes, const std::vector<uint32_t>& candidates)
    : nodes_(nodes), standing_(nodes.Count(), 0), end_(nodes.Count(), 0) {
  for (const uint32_t dir : candidates) {
    if (dir != TDirNodes::kTop) ++standing_[nodes.Parent(dir)];
  }
  uint32_t total = 0;
  for (uint32_t dir = 0; dir < nodes.Count(); ++dir) end_[dir] = total += standing_[dir];
  inside_.resize(total);
  std::vector<uint32_t> filled(end_);
  for (const uint32_t dir : candidates) {
    if (dir != TDirNodes::kTop) inside_[--filled[nodes.Parent(dir)]] = dir;
  }
  listed_ = standing_;
}

int32_t TListedInside::CountOthers(TDirWalker& walker, uint32_t dir, TDirFd* kept) const {
  if (listed_[dir] == 0) return walker.CountEntriesOtherThan(dir, 1, nullptr, kept);
  std::unordered_set<std::string_view> listed;
  for (uint32_t at = end_[dir] - listed_[dir]; at < end_[dir]; ++at) listed.insert(nodes_.Name(inside_[at]));
  return walker.CountEntriesOtherThan(
      dir, 1, [&listed](std::string_view name) { return listed.contains(name); }, kept);
}
