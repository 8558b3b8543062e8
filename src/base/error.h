#pragma once

#include <memory>
#include <string>

namespace base {

// An error value: a message naming the failed step, optionally wrapping the error that
// caused it. The full text is "context: cause" (recursively); the cause stays reachable.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "context: <cause text>", with the cause kept.
  static Error Wrap(std::string context, Error cause);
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

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
};

}  // namespace base
