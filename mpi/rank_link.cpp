// Messages as MPI byte strings.
#include "mpi/rank_link.h"

#include <mpi.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <list>
#include <thread>

#include "common/errors.h"
#include "mpi/rank_errors.h"

namespace {

void Check(int status, std::string_view call) {
  if (status == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = 0;
  if (MPI_Error_string(status, text, &length) != MPI_SUCCESS) length = 0;
  throw EMpiError(std::string(call) + " failed: " + std::string(text, static_cast<size_t>(length)));
}

void Receive(const MPI_Status& status, int& source, TRankTag& tag, std::string& bytes) {
  int count = 0;
  Check(MPI_Get_count(&status, MPI_BYTE, &count), "MPI_Get_count");
  bytes.resize(static_cast<size_t>(count));
  source = status.MPI_SOURCE;
  tag = static_cast<TRankTag>(status.MPI_TAG);
  Check(MPI_Recv(bytes.data(), count, MPI_BYTE, source, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE), "MPI_Recv");
}

// The messages posted and not known to have left, each with its request.
struct TPosted {
  std::string bytes;
  MPI_Request request = MPI_REQUEST_NULL;
};
std::list<TPosted> posted;

// Forgets the messages posted that have left.
void ReapPosted() {
  for (auto at = posted.begin(); at != posted.end();) {
    int done = 0;
    Check(MPI_Test(&at->request, &done, MPI_STATUS_IGNORE), "MPI_Test");
    at = done != 0 ? posted.erase(at) : std::next(at);
  }
}

int SourceOf(int rank) { return rank == kAnyRank ? MPI_ANY_SOURCE : rank; }

}  // namespace

void TMessage::PutText(std::string_view text) {
  PutU64(text.size());
  PutRaw(text.data(), text.size());
}

std::string_view TMessageReader::Raw(size_t count) {
  if (count > bytes_.size()) throw EMpiError("a message between the ranks ended too soon");
  const std::string_view taken = bytes_.substr(0, count);
  bytes_.remove_prefix(count);
  return taken;
}

uint32_t TMessageReader::U32() {
  uint32_t value = 0;
  std::memcpy(&value, Raw(sizeof value).data(), sizeof value);
  return value;
}

uint64_t TMessageReader::U64() {
  uint64_t value = 0;
  std::memcpy(&value, Raw(sizeof value).data(), sizeof value);
  return value;
}

std::string_view TMessageReader::Text() { return Raw(U64()); }

int ThisRank() {
  int rank = 0;
  Check(MPI_Comm_rank(MPI_COMM_WORLD, &rank), "MPI_Comm_rank");
  return rank;
}

int RankCount() {
  int count = 0;
  Check(MPI_Comm_size(MPI_COMM_WORLD, &count), "MPI_Comm_size");
  return count;
}

void SendTo(int rank, TRankTag tag, const TMessage& message) {
  const std::string& bytes = message.Bytes();
  if (bytes.size() > INT_MAX) throw EMpiError("a message between the ranks exceeds 2 GiB");
  Check(MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, rank, tag, MPI_COMM_WORLD), "MPI_Send");
}

void ReceiveFrom(int rank, int& source, TRankTag& tag, std::string& bytes) {
  MPI_Status status;
  Check(MPI_Probe(SourceOf(rank), MPI_ANY_TAG, MPI_COMM_WORLD, &status), "MPI_Probe");
  Receive(status, source, tag, bytes);
}

bool ReceiveWaiting(int rank, int& source, TRankTag& tag, std::string& bytes) {
  MPI_Status status;
  int waiting = 0;
  Check(MPI_Iprobe(SourceOf(rank), MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status), "MPI_Iprobe");
  if (waiting == 0) return false;
  Receive(status, source, tag, bytes);
  return true;
}

void PostTo(int rank, TRankTag tag, const TMessage& message) {
  ReapPosted();
  if (message.Bytes().size() > INT_MAX) throw EMpiError("a message between the ranks exceeds 2 GiB");
  TPosted& post = posted.emplace_back();
  post.bytes = message.Bytes();
  Check(MPI_Isend(post.bytes.data(), static_cast<int>(post.bytes.size()), MPI_BYTE, rank, tag, MPI_COMM_WORLD,
                  &post.request),
        "MPI_Isend");
}

bool PostedLeft(int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (ReapPosted(); !posted.empty() && std::chrono::steady_clock::now() < deadline; ReapPosted()) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return posted.empty();
}
