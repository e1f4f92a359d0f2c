// A growable array of plain values that grows with realloc(), for the large
// arrays of the sweep (the tree's nodes, the string list's items).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// The C library moves the pages of a large array instead of copying them, so
// growing past a million values never holds the old and the new array at
// once, and the room not yet used is never touched, so it costs no memory.
template <typename T>
class TPlainArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TPlainArray() = default;
  ~TPlainArray() { std::free(data_); }
  TPlainArray(TPlainArray&& other) noexcept { Swap(other); }
  TPlainArray& operator=(TPlainArray&& other) noexcept {
    TPlainArray taken(std::move(other));
    Swap(taken);
    return *this;
  }
  TPlainArray(const TPlainArray&) = delete;
  TPlainArray& operator=(const TPlainArray&) = delete;

  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  const T* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }

  // These throw std::bad_alloc when memory runs out, leaving the array as it was.
  // Room for `capacity` values in all.
  void Reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }
  // Appends `count` values from `values`.
  void Append(const T* values, size_t count) {
    if (count > capacity_ - size_) Grow(count);
    if (count > 0) std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  void Push(const T& value) { Append(&value, 1); }
  // Inserts `value` before the one at `position` (at most Size()).
  void Insert(size_t position, const T& value) {
    if (size_ == capacity_) Grow(1);
    std::memmove(data_ + position + 1, data_ + position, (size_ - position) * sizeof(T));
    data_[position] = value;
    ++size_;
  }

  // Removes every value and releases the array.
  void Clear() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }
  void Swap(TPlainArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Makes room for `more` values beyond the ones held, doubling the room.
  void Grow(size_t more) {
    size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
    while (capacity - size_ < more) capacity *= 2;
    Reserve(capacity);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
