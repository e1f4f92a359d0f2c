// The one error family of the program: unexpected run-time failures (a failed
// write, exhausted memory) travel as EVxError and are reported once, by main.
#pragma once

#include <stdexcept>
#include <string>

// Base of every error the program raises. ClassName() is what the top-level
// report prints before ": "; what() is the message.
class EVxError : public std::runtime_error {
 public:
  EVxError(std::string className, const std::string& message)
      : std::runtime_error(message), className_(std::move(className)) {}
  const std::string& ClassName() const { return className_; }

 private:
  std::string className_;
};

// A write to standard output failed (a full disk, a closed pipe, ...).
class EInOutError : public EVxError {
 public:
  explicit EInOutError(const std::string& message, int errorNumber = 0)
      : EVxError("EInOutError", message), errorNumber_(errorNumber) {}
  // The error for a failed system call, with the message of errno value `errorNumber`.
  static EInOutError FromErrno(int errorNumber);
  // The errno value of the failed call; 0 when the error came from elsewhere.
  int ErrorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

// Memory ran out; std::bad_alloc is reported under this name.
class EOutOfMemory : public EVxError {
 public:
  // Its report as texts that need no memory, for when none is left.
  static constexpr char kClassName[] = "EOutOfMemory";
  static constexpr char kMessage[] = "Out of memory";
  EOutOfMemory() : EVxError(kClassName, kMessage) {}
};

// The process ran out of a resource the sweep cannot do without (directory
// descriptors, kernel memory): going on would pass over what it could not reach.
class EOutOfResources : public EVxError {
 public:
  explicit EOutOfResources(const std::string& message) : EVxError("EOutOfResources", message) {}
};
