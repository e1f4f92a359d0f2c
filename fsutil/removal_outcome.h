// What one attempt at a directory came to: the one outcome every walk of the
// sweep hands on, and no more, so that what takes outcomes in (the walk on
// threads, the lines and the counts) needs nothing else of fsutil/.
#pragma once

#include <cstdint>

// The directory holds something (no line), it was removed, or it held
// nothing and could not be removed; roUnknown while the attempt has not
// ended (the walks keep one byte per directory).
enum TRemovalOutcome : int32_t { roUnknown = 0, roNotEmpty = 1, roRemoved = 2, roFailed = 3 };
