// voidnest-mpi through mpirun.
#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(MpiTest, Placeholder) { SUCCEED(); }
