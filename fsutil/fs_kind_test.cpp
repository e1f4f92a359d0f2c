#include "fsutil/fs_kind.h"

#include <gtest/gtest.h>

#include "fsutil/directory.h"

namespace {

// The file systems a test machine surely has are local ones, their types
// read from the kernel.
TEST(FsKindTest, TheMachinesOwnFileSystemsAreLocal) {
  for (const char* path : {"/dev/shm", "/proc"}) {
    SCOPED_TRACE(path);
    const TDirFd dir = TDirFd::OpenPath(path);
    if (!dir.IsOpen()) GTEST_SKIP() << path << " cannot be opened here";
    const uint64_t type = FileSystemType(dir);
    EXPECT_NE(0u, type);
    EXPECT_EQ(fkLocal, FsKindOfType(type));
  }
}

}  // namespace
