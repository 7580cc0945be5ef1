// Written forms of the memory answers and of the proposal action data.

#include <gtest/gtest.h>

#include "json/json_write.h"
#include "memory/memory_records.h"
#include "memory/proposal_action_data.h"

namespace qm {
namespace {

// Comparing the whole text pins the key order and shows that empty optionals are written as null
// and not left out.
TEST(MemoryResults, SavedMemoryItemWritesEveryKeyInOrder) {
  SavedMemoryItem item;
  item.id = 3;
  item.type = "rule";
  item.scope = "global";
  item.key = "tone";
  item.value = "brief";
  item.status = "active";
  item.source_kind = "manual";
  item.created_at = "2024-01-01T00:00:00.000Z";
  item.updated_at = "2024-01-01T00:00:00.000Z";
  EXPECT_EQ(write_json(item),
            R"({"id":3,"type":"rule","scope":"global","scope_id":null,"key":"tone",)"
            R"("value":"brief","confidence":null,"status":"active","source_kind":"manual",)"
            R"("source_id":null,"tags":null,"expires_at":null,"pinned":false,)"
            R"("created_at":"2024-01-01T00:00:00.000Z","updated_at":"2024-01-01T00:00:00.000Z",)"
            R"("last_confirmed_at":null})");
  item.pinned = true;
  // 0.72 has no exact binary form, so this also checks that the writer prints the short text and
  // not a long tail of digits.
  item.confidence = 0.72;
  const std::string text = write_json(item);
  EXPECT_NE(text.find(R"("confidence":0.72,)"), std::string::npos);
  EXPECT_NE(text.find(R"("pinned":true,)"), std::string::npos);
  // JSON has no number for NaN, so it is written as null, just like a missing confidence.
  item.confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(write_json(item).find(R"("confidence":null,)"), std::string::npos);
}

TEST(MemoryResults, ListsAndEmptyInjection) {
  EXPECT_EQ(write_json(std::vector<MemoryProposal>{}), "[]");
  const std::vector<ProposalActorCount> actors{{"user", 2}, {"lab", 1}};
  EXPECT_EQ(write_json(actors), R"([{"actor":"user","count":2},{"actor":"lab","count":1}])");
  // Only the limits are set, so the rest shows the defaults: an empty payload is still written as
  // a string and empty lists as [], not null.
  SavedMemoryInjection injection;
  injection.max_items = 24;
  injection.max_chars = 32000;
  EXPECT_EQ(write_json(injection),
            R"({"payload":"","item_ids":[],"selected_count":0,"token_estimate":0,)"
            R"("total_chars":0,"truncated":false,"max_items":24,"max_chars":32000,"items":[],)"
            R"("considered_count":0,"excluded_count":0,"activation_trace":[]})");
  // Filled by position: the first nullopt is memory_id and the second is notes. An assessment
  // without its memory keeps the key and writes null.
  MemoryInfluenceAssessment orphan{5, std::nullopt, 1, 2, "unclear", std::nullopt, "t"};
  EXPECT_EQ(write_json(orphan),
            R"({"id":5,"memory_id":null,"original_run_id":1,"ablation_run_id":2,)"
            R"("judgment":"unclear","notes":null,"created_at":"t"})");
  ThreadReviewResult review{2, 1, {10, 11}};
  EXPECT_EQ(write_json(review), R"({"created_count":2,"skipped_count":1,"proposal_ids":[10,11]})");
}

// write_json follows a fixed order of fields, while the value tree sorts its keys.
// pending_proposal_count therefore comes third in the first text and last in the second, and the
// two texts cannot be compared with each other.
TEST(MemoryResults, HealthInBothForms) {
  MemoryHealthExport health;
  health.active_count = 2;
  EXPECT_EQ(write_json(health),
            R"({"active_count":2,"deprecated_count":0,"pending_proposal_count":0,)"
            R"("old_unconfirmed_count":0,"conflict_count":0,"conflicts":[]})");
  EXPECT_EQ(json_value_text(memory_health_value(health)),
            R"({"active_count":2,"conflict_count":0,"conflicts":[],"deprecated_count":0,)"
            R"("old_unconfirmed_count":0,"pending_proposal_count":0})");
  const MemoryConflict conflict{"tone", "global", std::nullopt, {1, 2}, {"brief", "long"}};
  EXPECT_EQ(write_json(conflict),
            R"({"key":"tone","scope":"global","scope_id":null,"item_ids":[1,2],)"
            R"("values":["brief","long"]})");
  EXPECT_EQ(json_value_text(memory_conflict_value(conflict)),
            R"({"item_ids":[1,2],"key":"tone","scope":"global","scope_id":null,)"
            R"("values":["brief","long"]})");
}

// Writes the data, compares the exact text and reads it back, first with the optional parts empty
// and then with them filled.
TEST(ProposalActionData, WrittenAsASortedTree) {
  // The first two entries are the previous and the next state, each a status with its reviewed_at.
  // The next state carries the marker text set_now_or_existing where a time would stand.
  ApplyActionData data{{"accepted", std::nullopt},
                       {"applied", std::string(kSetNowOrExisting)},
                       "summary",
                       "global",
                       std::nullopt,
                       {}};
  // Sorting also applies inside the nested states, so reviewed_at comes before status there.
  const std::string text = apply_action_data_text(data);
  EXPECT_EQ(text, R"({"created_saved_memory_item_ids":[],)"
                  R"("next_state":{"reviewed_at":"set_now_or_existing","status":"applied"},)"
                  R"("previous_state":{"reviewed_at":null,"status":"accepted"},)"
                  R"("proposal_type":"summary","source_run_id":null,"target_scope":"global"})");
  auto back = read_apply_action_data(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, data);

  // The second pass fills in the run id and the id list, and uses the pretty style to show that
  // the reader accepts whitespace between tokens.
  data.source_run_id = 12;
  data.created_saved_memory_item_ids = {40};
  auto again =
      read_apply_action_data(json_value_text(write_apply_action_data(data), JsonStyle::pretty));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, data);
}

TEST(ProposalActionData, Reading) {
  const std::string snapshot = R"({"status":"accepted","reviewed_at":null})";
  // The object form is lenient in three ways: source_run_id may be absent, a state may lack
  // reviewed_at, and the unknown key note is skipped together with its nested value.
  auto without_run =
      read_apply_action_data(R"({"previous_state":)" + snapshot +
                             R"(,"next_state":{"status":"applied"},)"
                             R"("proposal_type":"saved_memory","target_scope":"thread",)"
                             R"("created_saved_memory_item_ids":[],"note":{"any":[1,2]}})");
  ASSERT_TRUE(without_run) << without_run.error();
  EXPECT_FALSE(without_run->source_run_id);
  EXPECT_FALSE(without_run->next_state.reviewed_at);

  // A snapshot can also be an array, read by position as status and then reviewed_at.
  auto array_snapshot = read_proposal_state_snapshot(R"(["accepted",null])");
  ASSERT_TRUE(array_snapshot) << array_snapshot.error();
  EXPECT_EQ(array_snapshot->status, "accepted");

  // Columns count from 1 and point at where reading stopped. In {"proposal_type":"p"} the closing
  // brace is character 21, and only there is a missing field certain. A duplicate is reported
  // right after the repeated key, at column 41, before its value is read. An error inside a value
  // comes first: the empty next_state fails at column 16, so its duplicate is never reached. The
  // array form needs all six elements, with null for an empty source_run_id, whereas the first
  // case omits that key and is faulted only for the id list.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"previous_state":)" + snapshot + R"(,"next_state":)" + snapshot +
           R"(,"proposal_type":"p","target_scope":"t"})",
       "missing field `created_saved_memory_item_ids` at line 1 column 152"},
      {R"({"proposal_type":"p"})", "missing field `previous_state` at line 1 column 21"},
      {R"({"next_state":{},"next_state":{}})", "missing field `status` at line 1 column 16"},
      {R"({"next_state":{"status":"a"},"next_state":{}})",
       "duplicate field `next_state` at line 1 column 41"},
      {R"([{"status":"a"},{"status":"b"},"p","t",null])",
       "invalid length 5, expected struct ApplyActionData with 6 elements at line 1 column 44"},
      {R"([{"status":"a"},{"status":"b"},"p","t",null,[],1])",
       "trailing characters at line 1 column 48"},
      {R"([{"status":"a"},{"status":"b"},"p","t",7.0,[]])",
       "invalid type: floating point `7.0`, expected i64 at line 1 column 42"},
      {R"([{"status":"a"},{"status":"b"},"p","t",null,[9223372036854775808]])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 64"},
      {R"([{"status":"a"},{"status":"b"},"p","t",null,null])",
       "invalid type: null, expected a sequence at line 1 column 48"},
      {R"([{"status":null},{"status":"b"},"p","t",null,[]])",
       "invalid type: null, expected a string at line 1 column 15"},
      {R"("apply")",
       "invalid type: string \"apply\", expected struct ApplyActionData at line 1 "
       "column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"([{"status":"a"},{"status":"b"},"p","t",null,[]] x)",
       "trailing characters at line 1 column 49"},
  };
  for (const auto& c : cases) {
    // Adds the input to any failure message, since the cases share the same assertions.
    SCOPED_TRACE(c.text);
    auto r = read_apply_action_data(c.text);
    // Reading the error makes sense only after a failure, so a text that is accepted by mistake
    // ends the test here and the later cases do not run. A wrong message only marks the test as
    // failed and the loop goes on.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace qm
