/*
 * Searches a chain of errors by kind and wraps an error in a new one that keeps it as its cause.
 */
#include "util/error.h"

namespace util {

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
