#pragma once
// A command as data: its name, the function it calls, and its inputs in the order the function
// takes them — the application handle, the managed state or the open capsule's connection (with
// its path where the function works with the capsule's files) where it has them, and its JSON
// arguments, each a kind and a camelCase key. One generic wrapper reads a row, calls the row's
// function with what it read and answers exactly once.
//
//   row("finish_run", &finish_run, Db{}, Integer{"runId"}, Record<FinishRunRequest>{"req"})
//
// The page's arguments are read first, left to right, stopping at the first failure; the
// program's inputs come after them, so a wrong call gets its argument error whether or not a
// capsule is open.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "commands/arguments.h"
#include "commands/invoke.h"
#include "records/record.h"

namespace qm {
namespace rows {

// ---- inputs that come from the program, not from the page ---------------------------------------

struct App {
  static constexpr bool from_page = false;
  using value_type = std::reference_wrapper<AppHandle>;
  Result<value_type> read(CommandContext& ctx, const Invoke&) const { return std::ref(ctx.app); }
};

struct State {
  static constexpr bool from_page = false;
  using value_type = std::reference_wrapper<ManagedState>;
  Result<value_type> read(CommandContext& ctx, const Invoke&) const { return std::ref(ctx.state); }
};

// The open capsule's connection, lent for the call; a function takes it as
// `const sql::Connection&`. "No open capsule" (or the poisoned-state text) otherwise.
struct Db {
  static constexpr bool from_page = false;
  struct Borrowed {
    std::shared_ptr<const sql::Connection> connection;
    operator const sql::Connection&() const { return *connection; }  // NOLINT: implicit
  };
  using value_type = Borrowed;
  Result<value_type> read(CommandContext& ctx, const Invoke&) const {
    if (ctx.own_capsule) return Borrowed{ctx.own_capsule->connection};
    auto open = borrow_open_capsule(ctx.state);
    if (!open) return open.failure();
    return Borrowed{std::move(open->connection)};
  }
};

// The open capsule's connection with its database path, for a function that works with the
// capsule's files (media, index) as well as its rows; taken as `const OpenCapsule&`.
struct CapsuleFiles {
  static constexpr bool from_page = false;
  using value_type = OpenCapsule;
  Result<value_type> read(CommandContext& ctx, const Invoke&) const {
    if (ctx.own_capsule) return *ctx.own_capsule;
    return borrow_open_capsule(ctx.state);
  }
};

// ---- JSON argument kinds ------------------------------------------------------------------------

#define QM_ARGUMENT_KIND(Kind, Value, reader)                              \
  struct Kind {                                                            \
    static constexpr bool from_page = true;                                \
    using value_type = Value;                                              \
    std::string_view key;                                                  \
    Result<value_type> read(CommandContext&, const Invoke& invoke) const { \
      return args::reader(invoke, key);                                    \
    }                                                                      \
  };

QM_ARGUMENT_KIND(Integer, std::int64_t, integer)
QM_ARGUMENT_KIND(OptionalInteger, std::optional<std::int64_t>, optional_integer)
QM_ARGUMENT_KIND(Text, std::string, text)
QM_ARGUMENT_KIND(OptionalText, std::optional<std::string>, optional_text)
QM_ARGUMENT_KIND(Boolean, bool, boolean)
QM_ARGUMENT_KIND(TextList, std::vector<std::string>, text_list)
QM_ARGUMENT_KIND(IntegerList, std::vector<std::int64_t>, integer_list)
QM_ARGUMENT_KIND(SourceTriples, std::vector<SourceTriple>, source_triples)

#undef QM_ARGUMENT_KIND

// A request record under `req`, `request` or `filter`, read by the record's own reader.
template <DescribedRecord R>
struct Record {
  static constexpr bool from_page = true;
  using value_type = R;
  std::string_view key;
  Result<value_type> read(CommandContext&, const Invoke& invoke) const {
    return args::record<R>(invoke, key);
  }
};

// ---- rows ---------------------------------------------------------------------------------------

template <class Function, class... Inputs>
struct Row {
  std::string_view command;
  Function function;
  std::tuple<Inputs...> inputs;

  using Values = std::tuple<typename Inputs::value_type...>;
};

template <class Function, class... Inputs>
constexpr Row<Function, Inputs...> row(std::string_view command, Function function,
                                       Inputs... inputs) {
  return {command, function, {inputs...}};
}

namespace detail {

template <class... Inputs>
using ReadInputs = std::tuple<std::optional<typename Inputs::value_type>...>;

// Reads the page's arguments left to right, then the program's inputs, stopping at the first
// failure. A reference input has no default, so values are gathered as optionals.
template <class... Inputs, class Function, std::size_t... I>
Status read_inputs(CommandContext& ctx, const Invoke& invoke, const Row<Function, Inputs...>& row,
                   ReadInputs<Inputs...>& read, std::index_sequence<I...>) {
  std::string error;
  auto read_one = [&](auto index, bool page_pass) {
    using Input = std::tuple_element_t<index.value, std::tuple<Inputs...>>;
    if (Input::from_page != page_pass) return true;
    auto value = std::get<index.value>(row.inputs).read(ctx, invoke);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    std::get<index.value>(read).emplace(std::move(*value));
    return true;
  };
  const bool ok = (true && ... && read_one(std::integral_constant<std::size_t, I>{}, true)) &&
                  (true && ... && read_one(std::integral_constant<std::size_t, I>{}, false));
  (void)read_one;  // a row without inputs reads nothing
  if (!ok) return fail(std::move(error));
  return {};
}

template <class... Inputs, class Function, std::size_t... I>
Result<typename Row<Function, Inputs...>::Values> read_row(CommandContext& ctx,
                                                           const Invoke& invoke,
                                                           const Row<Function, Inputs...>& row,
                                                           std::index_sequence<I...> order) {
  ReadInputs<Inputs...> read;
  if (auto status = read_inputs(ctx, invoke, row, read, order); !status) {
    return status.failure();
  }
  return typename Row<Function, Inputs...>::Values(std::move(*std::get<I>(read))...);
}

// Every shape of command result becomes the one answer: a finished reply as it is, a fallible
// result as its value's JSON or its error text unchanged, a plain value as compact JSON.
template <class T>
CommandReply reply_of(T&& result) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, CommandReply>) {
    return std::forward<T>(result);
  } else {
    return json_reply(result);
  }
}

}  // namespace detail
}  // namespace rows

// Reads the row's inputs: the page's arguments in order, then the program's; the first failure's
// text is the whole rejection.
template <class Function, class... Inputs>
Result<typename rows::Row<Function, Inputs...>::Values> read_row(
    CommandContext& ctx, const Invoke& invoke, const rows::Row<Function, Inputs...>& row) {
  return rows::detail::read_row(ctx, invoke, row, std::index_sequence_for<Inputs...>{});
}

// The wrapper of every command: reads the row, calls its function with the values in the row's
// order and answers its result.
template <class Function, class... Inputs>
CommandReply run_row(CommandContext& ctx, const Invoke& invoke,
                     const rows::Row<Function, Inputs...>& row) {
  auto values = read_row(ctx, invoke, row);
  if (!values) return CommandReply::error(std::move(values).error());
  return std::apply(
      [&](auto&... read) { return rows::detail::reply_of(std::invoke(row.function, read...)); },
      *values);
}

}  // namespace qm
