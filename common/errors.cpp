// Error construction helpers.
#include "common/errors.h"

#include <cstring>

// The error keeps its own copy, as a later strerror call may overwrite the text.
EInOutError EInOutError::FromErrno(int errorNumber) { return EInOutError(std::strerror(errorNumber), errorNumber); }
