#pragma once
// A command's inputs as data: its name, then its inputs in the order the wrapper takes them —
// the application handle and the managed state where it has them, then its JSON arguments, each
// a kind and a camelCase key. One generic wrapper reads a row, calls the command's function with
// what it read and answers exactly once.
//
//   QM_ROW(finish_run, State{}, Integer{"runId"}, Record<FinishRunRequest>{"req"})
//   CommandReply handle_finish_run(CommandContext& ctx, const Invoke& invoke) {
//     return run_command(ctx, invoke, rows::finish_run, finish_run);
//   }

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/invoke.h"
#include "models/arguments.h"
#include "models/record.h"
#include "models/result.h"

namespace qm {
namespace rows {

// ---- inputs that come from the program, not from the page; they cannot fail --------------------

struct App {
  using value_type = std::reference_wrapper<AppHandle>;
  Result<value_type> read(CommandContext& ctx, const Invoke&) const { return std::ref(ctx.app); }
};

struct State {
  using value_type = std::reference_wrapper<ManagedState>;
  Result<value_type> read(CommandContext& ctx, const Invoke&) const { return std::ref(ctx.state); }
};

// ---- JSON argument kinds ------------------------------------------------------------------------

#define QM_ARGUMENT_KIND(Kind, Value, reader)                              \
  struct Kind {                                                            \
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
  using value_type = R;
  std::string_view key;
  Result<value_type> read(CommandContext&, const Invoke& invoke) const {
    return args::record<R>(invoke, key);
  }
};

// ---- rows ---------------------------------------------------------------------------------------

template <class... Inputs>
struct Row {
  std::string_view command;
  std::tuple<Inputs...> inputs;

  constexpr explicit Row(std::string_view name, Inputs... taken)
      : command(name), inputs(taken...) {}

  using Values = std::tuple<typename Inputs::value_type...>;
};

// One row a command, named after the command; the wrappers read `rows::<command>`.
#define QM_ROW(command_name, ...)            \
  inline constexpr Row command_name {        \
#command_name __VA_OPT__(, ) __VA_ARGS__ \
  }

namespace detail {

// A reference input has no default; the tuple of values is built from optionals and unwrapped.
template <class... Inputs, std::size_t... I>
Result<typename Row<Inputs...>::Values> read_row(CommandContext& ctx, const Invoke& invoke,
                                                 const Row<Inputs...>& row,
                                                 std::index_sequence<I...>) {
  std::tuple<std::optional<typename Inputs::value_type>...> read;
  std::string error;
  auto read_one = [&](auto index) {
    auto value = std::get<index.value>(row.inputs).read(ctx, invoke);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    std::get<index.value>(read).emplace(std::move(*value));
    return true;
  };
  // Left to right, stopping at the first input that fails.
  const bool ok = (true && ... && read_one(std::integral_constant<std::size_t, I>{}));
  (void)read_one;  // a row without inputs reads nothing
  if (!ok) return fail(std::move(error));
  return typename Row<Inputs...>::Values(std::move(*std::get<I>(read))...);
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

// Reads the row's inputs in order; the first failure's text is the whole rejection.
template <class... Inputs>
Result<typename rows::Row<Inputs...>::Values> read_row(CommandContext& ctx, const Invoke& invoke,
                                                       const rows::Row<Inputs...>& row) {
  return rows::detail::read_row(ctx, invoke, row, std::index_sequence_for<Inputs...>{});
}

// The wrapper of a command: reads the row, calls `function` with the values in the row's order
// and answers its result.
template <class... Inputs, class Function>
CommandReply run_command(CommandContext& ctx, const Invoke& invoke, const rows::Row<Inputs...>& row,
                         Function&& function) {
  auto values = read_row(ctx, invoke, row);
  if (!values) return CommandReply::error(std::move(values).error());
  return std::apply(
      [&](auto&... read) {
        return rows::detail::reply_of(std::invoke(std::forward<Function>(function), read...));
      },
      *values);
}

// The text of a command whose subsystem has not landed yet.
inline std::string not_available_text(std::string_view command) {
  return std::string(command) + " is not available yet";
}

// The wrapper of such a command: its arguments are read all the same, so a wrong call gets the
// reading error it will always get, and a right one learns that the command is not there yet.
template <class... Inputs>
CommandReply run_not_available(CommandContext& ctx, const Invoke& invoke,
                               const rows::Row<Inputs...>& row) {
  auto values = read_row(ctx, invoke, row);
  if (!values) return CommandReply::error(std::move(values).error());
  return CommandReply::error(not_available_text(row.command));
}

}  // namespace qm
