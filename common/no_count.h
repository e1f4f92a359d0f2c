// The one mark of a count that nobody took.
#pragma once

#include <cstdint>

// In place of a count of 0 or more: the entries of a directory that nobody
// counted yet, a read ahead that did not happen.
inline constexpr int32_t kNoCount = -1;
