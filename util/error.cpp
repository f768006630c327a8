#include "util/error.h"

#include <cstdio>
#include <cstdlib>

namespace util {

void AssertionFailed(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "assertion failed: %.*s%s%.*s\n", static_cast<int>(what.size()), what.data(),
               detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

const Error& OkStatusError() {
  static const Error error("internal error: a result was made from a success that carries no value",
                           ErrorKind::kInternal);
  return error;
}

const Error& NoErrorHeld() {
  static const Error error("internal error: error() was asked of a success", ErrorKind::kInternal);
  return error;
}

const Error* Error::Find(ErrorKind kind) const {
  // Starts with this error itself, so the outermost match wins.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == kind) return e;
  }
  return nullptr;
}

Error Wrap(std::string_view format, const Error& cause, ErrorKind kind) {
  std::string text;
  // Only the first "%v" is replaced.
  size_t at = format.find("%v");
  if (at == std::string_view::npos) {
    text = std::string(format);
  } else {
    text.reserve(format.size() + cause.message().size());
    text.append(format.substr(0, at));
    text.append(cause.message());
    text.append(format.substr(at + 2));
  }
  Error wrapped(std::move(text), kind);
  wrapped.set_cause(cause);
  return wrapped;
}

}  // namespace util
