// The errors of a sweep shared over MPI, reported by rank 0's main block as
// every other unexpected error is.
#pragma once

#include <string>

#include "common/errors.h"

// MPI itself failed, or a message between the ranks was not what was sent.
class EMpiError : public EVxError {
 public:
  explicit EMpiError(const std::string& message) : EVxError("EMpiError", message) {}
};

// A rank other than 0 ended, stopped or failed before the sweep did: the
// message names it.
class ERankLost : public EVxError {
 public:
  explicit ERankLost(const std::string& message) : EVxError("ERankLost", message) {}
};
