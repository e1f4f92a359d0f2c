// Directories read ahead of the walk on a terminal, held open until the walk
// has passed them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fsutil/directory.h"

// The descriptors of directories read ahead, held open until the walk has
// passed them, up to `most` at a time: a directory removed then outlives its
// removal until a reader closes it, so that the walking thread does not
// free it (on ext4 that frees its block, with discard a wait for the disk).
class TDirsHeld {
 public:
  TDirsHeld(size_t nodes, size_t most) : held_(most > 0 ? nodes : 0), most_(static_cast<int64_t>(most)) {}

  // Where the read of one directory may leave its descriptor, while it
  // reads: Get() is nullptr when as many are held as may be. A slot the read
  // left empty, however it ended, is given back.
  class TSlot {
   public:
    TSlot(TDirsHeld& held, uint32_t dir) : held_(held), slot_(held.Reserve(dir)) {}
    ~TSlot() {
      if (slot_ != nullptr && !slot_->IsOpen()) held_.count_.fetch_sub(1, std::memory_order_relaxed);
    }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;
    TDirFd* Get() const { return slot_; }

   private:
    TDirsHeld& held_;
    TDirFd* slot_;
  };

  // Closes what the read of `dir` left, the walk being past it.
  void LetGo(uint32_t dir) {
    if (held_.empty() || !held_[dir].IsOpen()) return;
    held_[dir].Close();
    count_.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  // The place of the descriptor of `dir`, or nullptr when as many are held as
  // may be.
  TDirFd* Reserve(uint32_t dir) {
    if (count_.fetch_add(1, std::memory_order_relaxed) >= most_) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    return &held_[dir];
  }

  std::vector<TDirFd> held_;
  const int64_t most_;
  // Relaxed: a count, which orders nothing; the slots are handed on by the
  // walk's own ordering (a read before its step, a step before its pass).
  std::atomic<int64_t> count_{0};
};
