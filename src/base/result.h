#pragma once
// A value or one error text: how every fallible operation of the backend answers.
//
//   qm::Result<int64_t> r = read_something();
//   if (!r) return CommandReply::error(r.error());
//   use(*r);
//
// Build a failure with `qm::fail("text")`; it converts to any Result<T>. A failure that callers
// take another road on also carries a code (`qm::fail(text, FailureCode::not_found)`, read back
// with `r.code()`): control flow asks the code, never the text, which is for the user.
// `qm::Status` is the result of an operation that answers nothing.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

// The kinds of failure that a caller tells apart. Every other failure is `none`: its text says
// all there is.
enum class FailureCode {
  none,
  not_found,          // a single-row query found no row
  cancelled,          // the work stopped because another part of it failed first
  constraint_unique,  // the database refused a row that repeats a unique key
};

// The error side of a Result, kept apart so that a Result<std::string> stays unambiguous.
struct Failure {
  std::string text;
  FailureCode code = FailureCode::none;
};

inline Failure fail(std::string text, FailureCode code = FailureCode::none) {
  return Failure{std::move(text), code};
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure)                                                // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text; only meaningful when !ok().
  const std::string& error() const& {
    assert(!ok());
    return std::get<1>(state_).text;
  }
  std::string&& error() && {
    assert(!ok());
    return std::move(std::get<1>(state_).text);
  }
  // The failure's code; `none` for a value.
  FailureCode code() const { return ok() ? FailureCode::none : std::get<1>(state_).code; }

  // Carries this failure, text and code, into a result of another type.
  Failure failure() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Failure> state_;
};

// The result of an operation without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT: implicit

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const& {
    assert(!ok_);
    return failure_.text;
  }
  std::string&& error() && {
    assert(!ok_);
    return std::move(failure_.text);
  }
  FailureCode code() const { return failure_.code; }
  Failure failure() const {
    assert(!ok_);
    return failure_;
  }

 private:
  Failure failure_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace qm
