/*
 * Builds chains of errors, each link holding its cause through a shared pointer to a const Error,
 * and answers questions about a chain by walking from the outermost link inward.
 */
#include "base/error.h"

#include <cstring>

namespace base {

Error Error::Wrap(std::string context, Error cause) {
  return Wrap(ErrorKind::kFailure, std::move(context), std::move(cause));
}

Error Error::Wrap(ErrorKind kind, std::string context, Error cause) {
  Error e(kind, std::move(context));
  // The wrapper's own errno_ stays 0, so Errno looks past it to the cause.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::FromErrno(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  Error e(text);
  e.errno_ = errnum;
  return e;
}

std::string Error::Message() const {
  if (!cause_) return message_;
  return message_ + ": " + cause_->Message();
}

int Error::Errno() const {
  if (errno_ != 0) return errno_;
  return cause_ ? cause_->Errno() : 0;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace base
