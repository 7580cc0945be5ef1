#include "commands/page_record_types.h"

#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "memory/memory_injection.h"
#include "records/record_typescript.h"

namespace qm {
namespace {

// A number or a text declares nothing; an answer of another kind must say what the page gets.
template <class T>
struct AnswerRecords {
  static_assert(std::is_void_v<T> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>,
                "an answer kind the page's declarations do not know");
  static void add(TypeScriptRecords&) {}
};
template <DescribedRecord T>
struct AnswerRecords<T> {
  static void add(TypeScriptRecords& records) { records.add<T>(RecordForm::received); }
};
template <class T>
struct AnswerRecords<Result<T>> : AnswerRecords<T> {};
template <>
struct AnswerRecords<Result<void>> : AnswerRecords<void> {};
template <class T>
struct AnswerRecords<std::vector<T>> : AnswerRecords<T> {};
template <class T>
struct AnswerRecords<std::optional<T>> : AnswerRecords<T> {};
// Written ahead as the compact text of the injection record.
template <>
struct AnswerRecords<SavedMemoryInjectionAnswer> : AnswerRecords<SavedMemoryInjection> {};

// A request record input; the other inputs are plain values or the program's own.
template <class Input>
struct RequestRecords {
  static void add(TypeScriptRecords&) {}
};
template <class R>
struct RequestRecords<rows::Record<R>> {
  static void add(TypeScriptRecords& records) { records.add<R>(RecordForm::sent); }
};

// The answer is what the wrapper's call returns: the function called with the read inputs.
template <class Function, class... Inputs>
void add_row(TypeScriptRecords& records, const rows::Row<Function, Inputs...>&) {
  (RequestRecords<Inputs>::add(records), ...);
  using Answer =
      std::remove_cvref_t<std::invoke_result_t<Function, typename Inputs::value_type&...>>;
  AnswerRecords<Answer>::add(records);
}

}  // namespace

Result<std::string> page_record_types_typescript() {
  TypeScriptRecords records;
  std::apply([&](const auto&... row) { (add_row(records, row), ...); }, kCommandRows);
  if (!records.clashes().empty()) {
    return fail("two records are named " + records.clashes().front());
  }
  return "// Generated from the backend's records (make record-types); a test keeps it in step.\n"
         "// Answers as the backend writes them: every key present, an absent value as null.\n"
         "// Requests as it reads them: a key marked ? may be left out.\n" +
         records.text();
}

}  // namespace qm
