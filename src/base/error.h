// Errors as values. Every fallible call returns Result<T> (or Status for no
// value); the front end prints the message once and exits with status 1.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dovrel {

// Identities that callers test for, beyond the message text.
enum class ErrorCode {
  kGeneric,
  kProbe,             // the dispatcher's probe-mode sentinel
  kHelpRequested,     // a flag set was asked for its listing
  kUniqueViolation,   // a write broke a UNIQUE or PRIMARY KEY constraint
  kReadOnlyDatabase,  // a write met a database that can only be read
  kNewerSchema,       // a database stamped by a newer build, left untouched
};

class Error {
 public:
  explicit Error(std::string message, ErrorCode code = ErrorCode::kGeneric)
      : message_(std::move(message)), code_(code) {}

  // An error whose text embeds `cause`'s text and which still answers Is()
  // for the cause's identity (the "%w" of a wrapped message).
  static Error Wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has `code`.
  bool Is(ErrorCode code) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->code_ == code) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorCode code_;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that stopped it. A std::expected the compiler will
// not let a caller drop: an ignored failure is a bug (GCC 12 does not warn
// for a discarded std::expected itself). Discard one on purpose with (void).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline Status Ok() { return {}; }

// Builds an unexpected error from a fmt format string.
template <typename... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace dovrel

// TRY(expr): evaluates a Result or Status and returns its error from the
// enclosing function. ASSIGN_OR_RETURN(decl, expr): the same, and on success
// moves the value into `decl` (which may declare a new variable).
#define DOVREL_CONCAT_INNER(a, b) a##b
#define DOVREL_CONCAT(a, b) DOVREL_CONCAT_INNER(a, b)
#define TRY(expr)                                                                         \
  do {                                                                                    \
    auto try_result_ = (expr);                                                            \
    if (!try_result_.has_value()) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
#define ASSIGN_OR_RETURN(decl, expr) \
  ASSIGN_OR_RETURN_IMPL(DOVREL_CONCAT(assign_result_, __LINE__), decl, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, decl, expr)                          \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
