// Errors are values. An `Error` carries its text, a kind that callers can test, an optional cause
// (the error it wraps), an optional HTTP status and an optional typed attachment. `Status` is
// "nothing or an Error"; `Result<T>` is "a T or an Error". No exception crosses a module boundary.
//
//   util::Result<int> ParsePort(std::string_view text);
//   auto port = ParsePort("8443");
//   if (!port.ok()) return util::Wrap("failed to parse base_url as valid URL: %v", port.error());
//   use(*port);
#ifndef UTIL_ERROR_H_
#define UTIL_ERROR_H_

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace util {

// The kinds every layer shares. A layer above names kinds of its own beside the code that makes
// them, as values of this type from its own block of a hundred, so that kinds of different layers
// never collide: rest takes 100-199, the provider 200-299.
//
//   inline constexpr util::ErrorKind kOAuth2Retrieve{100};
enum class ErrorKind : int {
  kUnknown,
  kInvalidArgument,  // bad input from a caller or a user
  kNotFound,
  kParse,       // malformed text (JSON, msgpack, URL, ...)
  kTransport,   // an HTTP exchange failed before an answer arrived
  kHttpStatus,  // an answer with a status the caller treats as an error
  kValidation,
  kInternal,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kUnknown)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The same error (kind, cause, status, attachment) with another text.
  Error WithMessage(std::string message) const {
    Error copy = *this;
    copy.message_ = std::move(message);
    return copy;
  }

  // The error this one wraps, or nullptr.
  const Error* cause() const { return cause_.get(); }
  Error& set_cause(Error cause) {
    cause_ = std::make_shared<Error>(std::move(cause));
    return *this;
  }

  // The HTTP status an error answer carried, when it carried one.
  std::optional<int> http_status() const { return http_status_; }
  Error& set_http_status(int status) {
    http_status_ = status;
    return *this;
  }

  // A typed attachment (for example the decoded body of an error answer). Shared, so that copies of
  // an error stay cheap.
  template <class T>
  Error& set_detail(T value) {
    detail_ = std::make_shared<std::any>(std::move(value));
    return *this;
  }
  // The attachment if it holds a T, else nullptr.
  template <class T>
  const T* detail() const {
    return detail_ ? std::any_cast<T>(detail_.get()) : nullptr;
  }

  // Walks the cause chain (this error first) and returns the first error of `kind`, or nullptr.
  const Error* Find(ErrorKind kind) const;

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
  std::optional<int> http_status_;
  std::shared_ptr<std::any> detail_;
};

// Checks of the contracts of Status and Result: on in debug builds (NDEBUG not defined), under
// _GLIBCXX_ASSERTIONS and with UTIL_ASSERTIONS; off otherwise.
#if !defined(NDEBUG) || defined(_GLIBCXX_ASSERTIONS) || defined(UTIL_ASSERTIONS)
inline constexpr bool kAssertions = true;
#else
inline constexpr bool kAssertions = false;
#endif

// Writes "assertion failed: <what>" (and ": <detail>" when there is one) to stderr and aborts.
[[noreturn]] void AssertionFailed(std::string_view what, std::string_view detail = {});

// When assertions are on and `cond` is false: AssertionFailed(what).
#define UTIL_ASSERT(cond, what)                                          \
  do {                                                                   \
    if (::util::kAssertions && !(cond)) ::util::AssertionFailed((what)); \
  } while (0)

// The internal error a Result built from an OK Status holds: "internal error: a result was made
// from a success that carries no value".
const Error& OkStatusError();
// What error() gives where there is no error: "internal error: error() was asked of a success".
const Error& NoErrorHeld();

// Wraps `cause` in a new error whose text is `format` with its one "%v" replaced by the cause's
// text. The new error keeps the cause (so kinds and statuses below stay reachable through Find and
// cause()) and takes `kind`.
Error Wrap(std::string_view format, const Error& cause, ErrorKind kind = ErrorKind::kUnknown);

// Nothing, or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error. On an OK Status there is none: that asserts, and otherwise gives NoErrorHeld().
  const Error& error() const {
    if (ok()) [[unlikely]] {
      UTIL_ASSERT(false, "util::Status: error() was asked of an OK Status");
      return NoErrorHeld();
    }
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

// A value or an error. Access is checked like this:
//   - built from an OK Status (which holds neither), it asserts, and otherwise holds the internal
//     error OkStatusError();
//   - error() on a value asserts, and otherwise gives NoErrorHeld();
//   - value() on an error aborts, naming the error, in every build; `*` and `->` on an error assert
//     and are otherwise unchecked, so test ok() first.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
  // NOLINTNEXTLINE: implicit on purpose, from a failed Status
  Result(Status status) : error_(status.ok() ? FromOkStatus() : status.error()) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    if (ok()) [[unlikely]] {
      UTIL_ASSERT(false, "util::Result: error() was asked of a Result that holds a value");
      return NoErrorHeld();
    }
    return *error_;
  }
  Status status() const { return ok() ? Status() : Status(*error_); }

  T& value() & { return *Checked<true>(value_); }
  const T& value() const& { return *Checked<true>(value_); }
  T&& value() && { return std::move(*Checked<true>(value_)); }
  T& operator*() & { return *Checked<kAssertions>(value_); }
  const T& operator*() const& { return *Checked<kAssertions>(value_); }
  T&& operator*() && { return std::move(*Checked<kAssertions>(value_)); }
  T* operator->() { return &*Checked<kAssertions>(value_); }
  const T* operator->() const { return &*Checked<kAssertions>(value_); }

 private:
  static Error FromOkStatus() {
    UTIL_ASSERT(false, "util::Result: built from an OK Status, which holds no value");
    return OkStatusError();
  }
  template <bool kCheck, class V>
  V& Checked(V& value) const {
    if constexpr (kCheck) {
      if (!ok()) [[unlikely]] {
        AssertionFailed("util::Result: a value was asked of a Result that holds an error",
                        error_->message());
      }
    }
    return value;
  }

  std::optional<T> value_;
  std::optional<Error> error_;
};

}  // namespace util

// Returns the error of a failed Status or Result from the enclosing function.
#define UTIL_RETURN_IF_ERROR(expr)                       \
  do {                                                   \
    auto util_status_ = (expr);                          \
    if (!util_status_.ok()) return util_status_.error(); \
  } while (0)

#endif  // UTIL_ERROR_H_
