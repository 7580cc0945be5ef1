#pragma once
// A value or one error text: how every fallible operation of the backend answers.
//
//   qm::Result<int64_t> r = read_something();
//   if (!r) return CommandReply::error(r.error());
//   use(*r);
//
// Build a failure with `qm::fail("text")`; it converts to any Result<T>. `qm::Status` is the
// result of an operation that answers nothing.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

// The error side of a Result, kept apart so that a Result<std::string> stays unambiguous.
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) {
  return Failure{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure)                                                // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(failure.text)) {}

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
    return std::get<1>(state_);
  }
  std::string&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  // Carries this failure into a result of another type.
  Failure failure() const { return Failure{error()}; }

 private:
  std::variant<T, std::string> state_;
};

// The result of an operation without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Failure failure) : error_(std::move(failure.text)), ok_(false) {}  // NOLINT: implicit

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const& {
    assert(!ok_);
    return error_;
  }
  std::string&& error() && {
    assert(!ok_);
    return std::move(error_);
  }
  Failure failure() const { return Failure{error_}; }

 private:
  std::string error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace qm
