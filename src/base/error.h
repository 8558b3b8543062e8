#pragma once

#include <memory>
#include <string>

namespace base {

// What an error reports, for callers that act on it rather than only show it.
enum class ErrorKind {
  kFailure,   // something went wrong
  kCanceled,  // the operation was stopped on purpose (CancellationToken)
  // Why a display could not be had, for the code that waits, refuses or explains:
  kHeldByAnother,  // another instance of the program draws on that screen
  kNoDevice,       // no display device exists at all (no screen, or its driver comes later)
  kNoMonitor,      // a DRM card exists but none of its connectors has a monitor
};

// An error value: a message naming the failed step, optionally wrapping the error that
// caused it. The full text is "context: cause" (recursively); the cause stays reachable.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}

  // "context: <cause text>", with the cause kept.
  static Error Wrap(std::string context, Error cause);
  // The same, this error being of the kind.
  static Error Wrap(ErrorKind kind, std::string context, Error cause);
  // The system's text for an error number (strerror), with the number kept.
  static Error FromErrno(int errnum);

  // The whole text, causes included.
  std::string Message() const;
  // This error's own message, without its causes.
  const std::string& Context() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The error number of the innermost errno error in the chain, or 0.
  int Errno() const;
  // This error's own kind; an error made by Wrap or FromErrno is a failure.
  ErrorKind Kind() const { return kind_; }
  // Whether this error or one of its causes is of the kind.
  bool Is(ErrorKind kind) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
  ErrorKind kind_ = ErrorKind::kFailure;
};

}  // namespace base
