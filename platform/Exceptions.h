#pragma once
// Failures are exceptions carrying a message for the user.

#include <stdexcept>
#include <string>

namespace foldwise {

// Base of every failure the program reports; Message() is what the user sees.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// An index outside a list's items, or an operation the list's mode forbids.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A text that is not a valid integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be created or opened for writing.
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// A write that stored fewer bytes than it was given.
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// The silent kind: it ends a command and the default error report shows
// nothing for it.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Ends the running command silently.
[[noreturn]] inline void Abort() { throw EAbort("Operation aborted"); }

inline constexpr const char* kListIndexError = "List index out of bounds";

}  // namespace foldwise
