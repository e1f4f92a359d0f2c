// The messages between the ranks of a sweep shared over MPI: byte strings
// built and read in order, each sent and received whole, and the ranks' names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a message is, as its MPI tag.
enum TRankTag : int32_t {
  rtTop = 1,        // rank 0 to the others: the top it opened
  rtCheck = 2,      // their answer: whether theirs is the same and may be swept
  rtNodes = 3,      // rank 0 to the others: the directories listed
  rtBatch = 4,      // rank 0 to one other: directories to attempt
  rtOutcomes = 5,   // its answer: what each attempt came to
  rtEnd = 6,        // rank 0 to the others: the job ends
  rtLeftOut = 7,    // rank 0 to the others: what every rank's listing leaves out
  rtListChunk = 8,  // rank 0 to one other: directories of a level to read
  rtListed = 9,     // its answer: the subdirectories found
  rtNotes = 10      // rank 0 to the others: what the listing did not read in full
};

// A message being built.
class TMessage {
 public:
  void PutU32(uint32_t value) { PutRaw(&value, sizeof value); }
  void PutU64(uint64_t value) { PutRaw(&value, sizeof value); }
  // A length, then the bytes.
  void PutText(std::string_view text);
  void PutRaw(const void* bytes, size_t count) { bytes_.append(static_cast<const char*>(bytes), count); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A message received, read in the order it was built; throws EMpiError when
// it ends too soon.
class TMessageReader {
 public:
  explicit TMessageReader(std::string_view bytes) : bytes_(bytes) {}
  uint32_t U32();
  uint64_t U64();
  std::string_view Text();
  // The next `count` bytes.
  std::string_view Raw(size_t count);
  size_t Remaining() const { return bytes_.size(); }
  bool AtEnd() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// Any rank, to receive from.
inline constexpr int kAnyRank = -1;

// This process's rank, and the ranks of the job (MPI_COMM_WORLD).
int ThisRank();
int RankCount();
// Sends `message` to `rank`; throws EMpiError when MPI fails.
void SendTo(int rank, TRankTag tag, const TMessage& message);
// Sends `message` to `rank` without waiting for it to leave: a rank that has
// ended must not hold the sender up. Throws EMpiError when MPI fails.
void PostTo(int rank, TRankTag tag, const TMessage& message);
// Waits until every message posted has left, for at most `milliseconds`:
// false when some are still there (their rank has ended, or cannot be reached).
bool PostedLeft(int milliseconds);
// Receives the next message from `rank` (kAnyRank: from any), waiting
// for it; its sender into `source`, its tag, its bytes.
void ReceiveFrom(int rank, int& source, TRankTag& tag, std::string& bytes);
// ReceiveFrom without waiting: false when no message is there yet.
bool ReceiveWaiting(int rank, int& source, TRankTag& tag, std::string& bytes);
