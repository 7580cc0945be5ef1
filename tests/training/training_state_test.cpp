// The training state store on a real capsule: the five keys byte for byte, the JSON check
// before the database, the value kept exactly as sent, and one row per key.

#include <gtest/gtest.h>

#include "training/training_state.h"
#include "training_fixture.h"

namespace qm {
namespace {

using TrainingState = testing::TrainingCapsule;

TEST_F(TrainingState, AcceptsExactlyTheFiveKeys) {
  struct Case {
    std::string key;
    bool supported;
  };
  // Each refused spelling differs from a supported key by one thing, such as a capital or a space
  // at either end, so key matching must neither fold case nor trim.
  const Case cases[] = {
      {"eval_cases", true},        {"eval_results", true},      {"dataset_decisions", true},
      {"dataset_overrides", true}, {"active_eval_suite", true}, {"Eval_cases", false},
      {" eval_cases", false},      {"eval_cases ", false},      {"", false},
      {"dataset_builder", false},
  };
  for (const auto& c : cases) {
    // The load comes before the save, because a supported key must show success with an empty
    // optional while it still has no row. The "[]" is valid JSON, so a refused save can only be
    // due to the key.
    auto loaded = get_training_state(db(), c.key);
    auto stored = save_training_state(db(), {c.key, "[]"});
    if (c.supported) {
      ASSERT_TRUE(loaded) << c.key << ": " << loaded.error();
      EXPECT_FALSE(*loaded) << c.key << " has no row before its first save";
      EXPECT_TRUE(stored) << c.key;
    } else {
      ASSERT_FALSE(loaded) << c.key;
      EXPECT_EQ(loaded.error(), "Unsupported training state key: " + c.key);
      ASSERT_FALSE(stored) << c.key;
      EXPECT_EQ(stored.error(), "Unsupported training state key: " + c.key);
    }
  }
  EXPECT_EQ(count("training_dataset_state"), 5);
}

TEST_F(TrainingState, ChecksTheKeyThenTheJsonBeforeTouchingTheDatabase) {
  // Key and JSON are both wrong here, and the key's error must win.
  auto bad_key = save_training_state(db(), {"EVAL_CASES", "[1,"});
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), "Unsupported training state key: EVAL_CASES");

  // The text is five characters long and ends inside the list, hence column 5.
  auto unterminated = save_training_state(db(), {"eval_cases", "[1, 2"});
  ASSERT_FALSE(unterminated);
  EXPECT_EQ(unterminated.error(),
            "Invalid training state JSON: EOF while parsing a list at line 1 column 5");
  EXPECT_EQ(count("training_dataset_state"), 0);
}

TEST_F(TrainingState, StoresTheTextExactlyAsSent) {
  const std::string value = "{ \"a\" :  [1,   2.50, \"\\u00e9\"] }  ";
  auto stored = save_training_state(db(), {"dataset_decisions", value});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->state_key, "dataset_decisions");
  EXPECT_EQ(stored->value_json, value);

  // JSON null is a stored value, unlike a missing row: the inner optional is filled and holds the
  // text "null".
  auto null_value = save_training_state(db(), {"active_eval_suite", "null"});
  ASSERT_TRUE(null_value) << null_value.error();
  auto loaded = get_training_state(db(), "active_eval_suite");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->value_json, "null");
}

TEST_F(TrainingState, ASecondSaveReplacesTheOneRowAndItsTime) {
  ASSERT_TRUE(save_training_state(db(), {"eval_results", "[1]"}));
  // Backdating the row makes the second save's time later without waiting on the clock. The value
  // stays "[1]", so the time must be renewed even when nothing else changes.
  exec("UPDATE training_dataset_state SET updated_at = '2000-01-01T00:00:00.000Z'");
  auto second = save_training_state(db(), {"eval_results", "[1]"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(count("training_dataset_state"), 1);
  // This fixed-width form, 24 characters ending in Z, sorts as text in time order.
  EXPECT_GT(second->updated_at, "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(second->updated_at.size(), 24u) << second->updated_at;
  EXPECT_EQ(second->updated_at.back(), 'Z');
}

TEST_F(TrainingState, ADeepDocumentIsRefusedWithTheInvalidText) {
  // None of the 500,000 brackets is closed, yet the error names column 128, not the end of input,
  // so parsing stops at the nesting limit.
  const std::string deep(500'000, '[');
  auto stored = save_training_state(db(), {"eval_cases", deep});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(),
            "Invalid training state JSON: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(count("training_dataset_state"), 0);
}

}  // namespace
}  // namespace qm
