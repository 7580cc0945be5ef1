// Arbitrary bytes into the JSON text reader: it must answer a record or a positioned failure,
// never crash or hang, and what it reads must survive a write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capsule/capsule_records.h"
#include "knowledge/retrieval_records.h"
#include "memory/memory_records.h"
#include "memory/proposal_action_data.h"

namespace {

template <class T>
void read_and_round_trip(std::string_view text) {
  auto first = qm::read_json_text<T>(text);
  if (!first) {
    if (first.error().find(" at line ") == std::string::npos) std::abort();
    return;
  }
  auto second = qm::read_json_text<T>(qm::write_json(*first, qm::JsonStyle::pretty));
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_and_round_trip<qm::CapsuleRegistry>(text);
  read_and_round_trip<qm::CapsuleMetaFile>(text);
  read_and_round_trip<qm::ApplyActionData>(text);
  read_and_round_trip<qm::ListAnnotationsFilter>(text);
  // Three-state fields write "keep" and "clear" alike, so this one is only read.
  (void)qm::read_json_text<qm::UpdateSavedMemoryItemRequest>(text);
  (void)qm::read_json_text<qm::RetrievalRequest>(text);
  (void)qm::read_json_text<std::vector<std::int64_t>>(text);
  (void)qm::read_json_text<double>(text);
  // The argument reader on the same document, when it parses as JSON at all.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    (void)qm::read_value<qm::RetrievalRequest>(parsed);
    (void)qm::read_value<qm::CreateSavedMemoryItemRequest>(parsed);
  }
  return 0;
}
