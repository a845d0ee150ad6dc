// The one error value of the program, and the Result type every fallible operation returns.
//
// An AppError is made where a failure happens and travels up unchanged to the edge that shows
// it (window, command line, agent server, collection notes); only its display text is read
// there. Nothing branches on its kind once it is made.
#pragma once

#include <cassert>
#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace bw {

class AppError {
 public:
  enum class Kind { Text, Fetch, Database, Message };

  // Refusals about a URL, and the fetcher's out-of-domain refusal. Shown as is.
  static AppError Text(std::string text) { return AppError(Kind::Text, std::move(text)); }
  // A failed page transfer. Shown as "fetch: " + text.
  static AppError Fetch(std::string text) { return AppError(Kind::Fetch, std::move(text)); }
  // A failed SQLite call: its result code and SQLite's own text. Shown as "database: " + text.
  static AppError Database(int sqlite_code, std::string text) {
    AppError e(Kind::Database, std::move(text));
    e.sqlite_code_ = sqlite_code;
    return e;
  }
  // Every other failure: a French sentence, or another layer's own text. Shown as is.
  static AppError Message(std::string text) { return AppError(Kind::Message, std::move(text)); }

  Kind kind() const { return kind_; }
  // The carried text, without the display prefix.
  const std::string& text() const { return text_; }
  // The SQLite result code of a Database error, 0 for the other kinds.
  int sqlite_code() const { return sqlite_code_; }

  // The one line shown to the user or the agent.
  std::string display() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  int sqlite_code_ = 0;
};

std::ostream& operator<<(std::ostream& out, const AppError& error);

// A value or an error. Both convert implicitly, so a function returns either directly.
template <class T, class E = AppError>
class [[nodiscard]] Result {
 public:
  template <class U>
    requires(std::is_convertible_v<U &&, T> && !std::is_convertible_v<U &&, E>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class U>
    requires(std::is_convertible_v<U &&, E> && !std::is_convertible_v<U &&, T>)
  Result(U&& error) : v_(std::in_place_index<1>, std::forward<U>(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
    requires std::is_convertible_v<U &&, E>
  Result(U&& error) : e_(std::forward<U>(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return *e_; }
  const E& error() const& { assert(!ok()); return *e_; }
  E&& error() && { assert(!ok()); return std::move(*e_); }

 private:
  std::optional<E> e_;
};

using Status = Result<void>;

}  // namespace bw

#define BW_CAT_INNER(a, b) a##b
#define BW_CAT(a, b) BW_CAT_INNER(a, b)

// Evaluates a Result; on failure returns its error from the enclosing function, else binds
// the value: BW_TRY(auto rows, store.latest_offers());
#define BW_TRY(decl, expr)                                                   \
  auto BW_CAT(bw_try_, __LINE__) = (expr);                                  \
  if (!BW_CAT(bw_try_, __LINE__)) return std::move(BW_CAT(bw_try_, __LINE__)).error(); \
  decl = std::move(BW_CAT(bw_try_, __LINE__)).value()

// Evaluates a Result whose value is not needed; on failure returns its error.
#define BW_CHECK(expr)                                  \
  do {                                                  \
    auto bw_check_ = (expr);                            \
    if (!bw_check_) return std::move(bw_check_).error(); \
  } while (0)
