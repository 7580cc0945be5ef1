// How the command rows read their arguments: the exact rejection texts and the reading order,
// read through each command's own row; and what passes through to a command's function.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

// One table row: the command, the argument text as sent, and the outcome wanted. The two optionals
// steer different steps: a missing payload makes invoke_of build a byte call, while a missing
// rejection makes the test loop demand a successful read. prefix_only matters only beside a
// rejection, and comes last with a default so that ordinary rows can leave it off.
struct Case {
  std::string command;
  // The argument object's JSON text as the page sent it; none for a raw byte payload.
  std::optional<std::string> payload;
  // The whole rejection text; none when every input of the row was read.
  std::optional<std::string> rejection;
  // For a rejection whose tail is the JSON reader's own number layout: compare the start only.
  bool prefix_only = false;
};

// Reads the inputs of the row named `invoke.name`, without calling its function.
Status read_arguments(CommandContext& ctx, const Invoke& invoke) {
  // The name must match exactly, and the first entry that bears it decides. Its reader works
  // against the context as it stands, so the same call can read or fail depending on whether the
  // fixture has a capsule open.
  for (const auto& entry : command_table()) {
    if (entry.name == invoke.name) return entry.read_inputs(ctx, invoke);
  }
  // A misspelt command in a case must not pass unnoticed: a case that expects a successful read
  // fails on this status, and a case that expects a rejection fails because the text differs.
  return fail("no row named " + invoke.name);
}

// Builds the call the way it would arrive from the page. The payload goes through the JSON parser
// from text, not from a C++ literal, because several cases depend on spelling that a literal would
// lose: a repeated key, `7.0` against `7`, `1e3`, or an integer just past 64 bits.
Invoke invoke_of(const Case& c) {
  Invoke invoke;
  invoke.name = c.command;
  if (c.payload) {
    std::string error;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns an Invoke. A case with malformed JSON is therefore reported here
    // and still goes on to be read.
    EXPECT_TRUE(parse_outside_json(*c.payload, invoke.payload, error)) << error;
  } else {
    // The payload keeps its default value; the flag alone tells the readers that the call carried
    // bytes and not JSON.
    invoke.bytes_payload = true;
  }
  return invoke;
}

// The wrapper around each argument rejection. The key is the command's argument even when the
// fault lies deeper: finish_run with an empty `req` is reported under `req`, and only the inner
// error names the field `status`.
std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& error) {
  return "invalid args `" + key + "` for command `" + command + "`: " + error;
}

// Both names appear twice, once in the wrapper and once in the inner error. For runId and get_run
// the result is: invalid args `runId` for command `get_run`: command get_run missing required key
// runId.
std::string missing(const std::string& key, const std::string& command) {
  return invalid_args(key, command, "command " + command + " missing required key " + key);
}

// The key given here has to be the first one the row reads, because a byte call already fails
// there: finish_run takes runId and req, and the text names runId.
std::string bytes(const std::string& key, const std::string& command) {
  return invalid_args(key, command,
                      "command " + command + " expected a value for key " + key +
                          " but the IPC call used a bytes payload");
}

// Names the outcome "every input was read". In a case's second place std::nullopt means a byte
// payload, so the third place gets a name of its own to keep the two apart.
const std::optional<std::string> kRead = std::nullopt;

// Drives only the readers, so a case says nothing about whether the command would accept the
// value: an empty passphrase or the provider id "bad id" raises no objection at this stage. The
// texts are compared byte for byte, so changing the wording of a reader's error means changing the
// cases here too.
TEST(CommandRows, RejectionTextsAndReadingOrder) {
  // The integer cases walk over the edges of 64 bits. 9223372036854775807 is read; one more still
  // parses as an unsigned integer and is an invalid value, as is 18446744073709551615. One more
  // again fits no integer type, so the parser yields a floating point number and the error turns
  // into an invalid type. Order follows the row, not the object: update_training_experiment with
  // only a wrong `req` reports the missing experimentId.
  const std::vector<Case> cases = {
      // An integer argument.
      {"get_run", R"({"runId":7})", kRead},
      {"get_run", R"({"runId":-7})", kRead},
      {"get_run", R"({"runId":9223372036854775807})", kRead},
      {"get_run", R"({"runId":-9223372036854775808})", kRead},
      {"get_run", R"({"runId":9223372036854775808})",
       invalid_args("runId", "get_run",
                    "invalid value: integer `9223372036854775808`, expected i64")},
      {"get_run", R"({"runId":18446744073709551615})",
       invalid_args("runId", "get_run",
                    "invalid value: integer `18446744073709551615`, expected i64")},
      {"get_run", R"({"runId":18446744073709551616})",
       invalid_args("runId", "get_run", "invalid type: floating point `"), true},
      {"get_run", R"({"runId":-9223372036854775809})",
       invalid_args("runId", "get_run", "invalid type: floating point `"), true},
      {"get_run", R"({"runId":null})",
       invalid_args("runId", "get_run", "invalid type: unit value, expected i64")},
      {"get_run", R"({"runId":7.0})",
       invalid_args("runId", "get_run", "invalid type: floating point `7.0`, expected i64")},
      {"get_run", R"({"runId":1e3})",
       invalid_args("runId", "get_run", "invalid type: floating point `1000.0`, expected i64")},
      {"apply_memory_proposal", R"({"proposalId":7.5,"req":{}})",
       invalid_args("proposalId", "apply_memory_proposal",
                    "invalid type: floating point `7.5`, expected i64")},
      {"get_run", R"({"runId":"7"})",
       invalid_args("runId", "get_run", R"(invalid type: string "7", expected i64)")},
      {"get_run", R"({"runId":"a\"b\\c"})",
       invalid_args("runId", "get_run", R"(invalid type: string "a\"b\\c", expected i64)")},
      {"get_run", R"({"runId":true})",
       invalid_args("runId", "get_run", "invalid type: boolean `true`, expected i64")},
      {"get_run", R"({"runId":[7]})",
       invalid_args("runId", "get_run", "invalid type: sequence, expected i64")},
      {"get_run", R"({"runId":{"id":7}})",
       invalid_args("runId", "get_run", "invalid type: map, expected i64")},
      // Keys are exact; other keys are ignored; a repeated key keeps its last value.
      {"get_run", R"({"run_id":7})", missing("runId", "get_run")},
      {"get_run", R"({"RunId":7})", missing("runId", "get_run")},
      {"get_run", R"({"runId":7,"run_id":"x","extra":null})", kRead},
      {"get_run", R"({"runId":"x","runId":7})", kRead},
      {"get_run", R"({"runId":7,"runId":"x"})",
       invalid_args("runId", "get_run", R"(invalid type: string "x", expected i64)")},
      // Reading order: the first failing argument of the row is reported, later ones unread.
      {"append_run_log", R"({"runId":"7","level":5})",
       invalid_args("runId", "append_run_log", R"(invalid type: string "7", expected i64)")},
      {"append_run_log", R"({"runId":7,"message":"m"})", missing("level", "append_run_log")},
      {"append_run_log", R"({"runId":7,"level":"info","message":5,"dataJson":5})",
       invalid_args("message", "append_run_log", "invalid type: integer `5`, expected a string")},
      {"append_run_log", R"({"level":"info","message":"m"})", missing("runId", "append_run_log")},
      // Optional text: absent and null read as none, another type is refused.
      {"append_run_log", R"({"runId":7,"level":"info","message":"m"})", kRead},
      {"append_run_log", R"({"runId":7,"level":"info","message":"m","dataJson":null})", kRead},
      {"append_run_log", R"({"runId":7,"level":"","message":"","dataJson":""})", kRead},
      {"append_run_log", R"({"runId":7,"level":"info","message":"m","dataJson":5})",
       invalid_args("dataJson", "append_run_log", "invalid type: integer `5`, expected a string")},
      // Optional integer.
      {"list_training_snapshots", R"({})", kRead},
      {"list_training_snapshots", R"({"limit":null})", kRead},
      {"list_training_snapshots", R"({"limit":-5})", kRead},
      {"list_training_snapshots", R"({"limit":2.5})",
       invalid_args("limit", "list_training_snapshots",
                    "invalid type: floating point `2.5`, expected i64")},
      {"list_training_snapshots", R"({"limit":"5"})",
       invalid_args("limit", "list_training_snapshots",
                    R"(invalid type: string "5", expected i64)")},
      {"list_training_snapshots", R"({"limit":9223372036854775808})",
       invalid_args("limit", "list_training_snapshots",
                    "invalid value: integer `9223372036854775808`, expected i64")},
      {"add_curation_item", R"({"curationId":1})", missing("sourceMessageId", "add_curation_item")},
      {"add_curation_item", R"({"curationId":1,"sourceMessageId":2})", kRead},
      // Records: null and scalars name the record; the record's own text comes inside.
      {"finish_run", R"({})", missing("runId", "finish_run")},
      {"finish_run", R"({"runId":"x","req":null})",
       invalid_args("runId", "finish_run", R"(invalid type: string "x", expected i64)")},
      {"finish_run", R"({"runId":1})", missing("req", "finish_run")},
      {"finish_run", R"({"runId":1,"req":null})",
       invalid_args("req", "finish_run",
                    "invalid type: unit value, expected struct FinishRunRequest")},
      {"finish_run", R"({"runId":1,"req":"done"})",
       invalid_args("req", "finish_run",
                    R"(invalid type: string "done", expected struct FinishRunRequest)")},
      {"finish_run", R"({"runId":1,"req":{}})",
       invalid_args("req", "finish_run", "missing field `status`")},
      {"finish_run", R"({"runId":1,"req":{"status":"succeeded"}})", kRead},
      {"list_runs", R"({"req":{}})", kRead},
      {"list_runs", R"({"req":[]})",
       invalid_args("req", "list_runs",
                    "invalid length 0, expected struct ListRunsRequest with 6 elements")},
      {"list_annotations_global", R"({"filter":null})",
       invalid_args("filter", "list_annotations_global",
                    "invalid type: unit value, expected struct ListAnnotationsFilter")},
      {"retrieve", R"({"req":{"query":"x"}})", missing("request", "retrieve")},
      {"configure_local_memory_api", R"({"req":{}})",
       invalid_args("req", "configure_local_memory_api", "missing field `enabled`")},
      {"export_memory_bundle", R"({})", missing("req", "export_memory_bundle")},
      {"update_training_experiment", R"({"req":5})",
       missing("experimentId", "update_training_experiment")},
      {"update_training_experiment", R"({"experimentId":"e1"})",
       missing("req", "update_training_experiment")},
      // Lists.
      {"reorder_curation_items", R"({"curationId":1,"orderedItemIds":[]})", kRead},
      {"reorder_curation_items", R"({"curationId":1,"orderedItemIds":[3,"4"]})",
       invalid_args("orderedItemIds", "reorder_curation_items",
                    R"(invalid type: string "4", expected i64)")},
      {"reorder_curation_items", R"({"curationId":1,"orderedItemIds":null})",
       invalid_args("orderedItemIds", "reorder_curation_items",
                    "invalid type: unit value, expected a sequence")},
      {"attach_run_sources", R"({"runId":1,"sources":[]})", kRead},
      {"attach_run_sources", R"({"runId":1,"sources":[[12,0.5,1],[13,2,2]]})", kRead},
      {"attach_run_sources", R"({"runId":1,"sources":[[12,null,1]]})",
       invalid_args("sources", "attach_run_sources", "invalid type: unit value, expected f32")},
      {"attach_run_sources", R"({"runId":1,"sources":[{"message_id":12}]})",
       invalid_args("sources", "attach_run_sources",
                    "invalid type: map, expected a tuple of size 3")},
      {"attach_run_sources", R"({"runId":1,"sources":null})",
       invalid_args("sources", "attach_run_sources",
                    "invalid type: unit value, expected a sequence")},
      {"clear_provider_credentials", R"({"providerIds":"openai"})",
       invalid_args("providerIds", "clear_provider_credentials",
                    R"(invalid type: string "openai", expected a sequence)")},
      {"clear_provider_credentials", R"({"providerIds":["openai",1]})",
       invalid_args("providerIds", "clear_provider_credentials",
                    "invalid type: integer `1`, expected a string")},
      // Booleans accept only true and false.
      {"delete_capsule_entry", R"({"capsuleId":"c","deleteFile":1})",
       invalid_args("deleteFile", "delete_capsule_entry",
                    "invalid type: integer `1`, expected a boolean")},
      {"delete_capsule_entry", R"({"capsuleId":"c","deleteFile":"true"})",
       invalid_args("deleteFile", "delete_capsule_entry",
                    R"(invalid type: string "true", expected a boolean)")},
      {"delete_capsule_entry", R"({"capsuleId":"c"})",
       missing("deleteFile", "delete_capsule_entry")},
      // Texts: the empty string is a text.
      {"create_capsule", R"({"path":"a.db","passphrase":""})", kRead},
      {"create_capsule", R"({"path":"a.db"})", missing("passphrase", "create_capsule")},
      {"open_capsule", R"({"path":7,"passphrase":"p"})",
       invalid_args("path", "open_capsule", "invalid type: integer `7`, expected a string")},
      {"set_provider_credential", R"({"providerId":"bad id"})",
       missing("secret", "set_provider_credential")},
      // A payload that is not an object holds no key.
      {"get_run", R"([7])", missing("runId", "get_run")},
      {"get_run", R"("runId")", missing("runId", "get_run")},
      {"get_run", R"(null)", missing("runId", "get_run")},
      {"list_training_snapshots", R"([1])", kRead},
      // A raw byte payload: no argument can be read, optional ones included; commands without
      // JSON arguments never look.
      {"get_run", std::nullopt, bytes("runId", "get_run")},
      {"finish_run", std::nullopt, bytes("runId", "finish_run")},
      {"list_training_snapshots", std::nullopt, bytes("limit", "list_training_snapshots")},
      {"clear_provider_credentials", std::nullopt,
       bytes("providerIds", "clear_provider_credentials")},
      {"list_projects", std::nullopt, kRead},
      {"get_local_memory_api_status", std::nullopt, kRead},
      {"list_eval_corrections", std::nullopt, kRead},
      {"get_capsule_status", std::nullopt, kRead},
      // Commands without JSON arguments ignore whatever the object holds.
      {"list_projects", R"({"projectId":"x","req":null})", kRead},
      {"get_memory_health", R"({"anything":[1,2,3]})", kRead},
      {"get_capsule_status", R"({"path":5})", kRead},
  };

  // Rows that take the open capsule's path need one open to read through.
  CommandFixture fx;
  // Without this, a correct call such as get_run with runId 7 would end in "No open capsule" and
  // the cases that expect a successful read would fail for the wrong reason, hence the ASSERT.
  ASSERT_TRUE(fx.call("create_capsule", {{"path", "open.db"}, {"passphrase", "p"}}).ok);
  for (const auto& c : cases) {
    // Many cases share one command, so the trace carries the payload as well; that pair is what
    // points to the failing row.
    SCOPED_TRACE(c.command + " " + c.payload.value_or("<bytes>"));
    // One fixture can serve the whole table because the commands' functions are not run: the
    // create_capsule and delete_capsule_entry cases create and delete nothing that a later case
    // would notice.
    const Status read = read_arguments(fx.context(), invoke_of(c));
    if (!c.rejection) {
      // gtest evaluates the streamed part only when the check fails, so error() is not asked of a
      // status that succeeded.
      EXPECT_TRUE(read) << read.error();
    } else if (c.prefix_only) {
      // The error may be taken only from a failed status, so this has to stop and not merely
      // record. The price is that one wrongly accepted case ends the test and leaves the cases
      // after it unrun.
      ASSERT_FALSE(read);
      // The expected text stops at the opening backtick, so neither the printed number nor the
      // "expected i64" after it is checked for these cases.
      EXPECT_TRUE(read.error().starts_with(*c.rejection)) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.rejection);
    }
  }
}

// Arguments that read reach the command's function unchanged: an empty text, a blank id, an
// empty list; and the program's inputs are read after the page's.
TEST(CommandRows, ValuesReachTheFunction) {
  // Unlike Case, this holds the outcome of the whole command: text is the reply itself, an error
  // message or the JSON result, and is compared in full along with ok.
  struct Through {
    std::string command;
    std::optional<std::string> payload;
    bool ok;
    std::string text;
  };
  // Compared as text, so the order of the keys and the spacing count as well as the values.
  const std::string closed_status = R"({"is_open":false,"path":null,"opened_at":null})";
  // A refusal here proves the value got through, since it lacks the "invalid args" wrapper that a
  // reader's failure carries. The empty passphrase, for example, is read without complaint and
  // then turned down by create_capsule itself.
  const std::vector<Through> cases = {
      {"create_capsule", R"({"path":"a.db","passphrase":""})", false,
       "Passphrase must not be empty"},
      {"get_provider_credential", R"({"providerId":" "})", false,
       "Provider id must contain between 1 and 128 characters."},
      {"set_provider_credential", R"({"providerId":"bad id","secret":"k"})", false,
       "Provider id contains unsupported characters."},
      {"clear_provider_credentials", R"({"providerIds":["bad id","openai"]})", false,
       "Provider id contains unsupported characters."},
      {"clear_provider_credentials", R"({"providerIds":[]})", true, "null"},
      {"get_capsule_status", std::nullopt, true, closed_status},
      {"get_capsule_status", R"({"path":5})", true, closed_status},
  };
  // No capsule is opened, and the create_capsule case is refused, so the status cases further down
  // still see a closed one. A case that opened a capsule ahead of them would break closed_status.
  CommandFixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload.value_or("<bytes>"));
    // These calls take the full route through the fixture, function included, where read_arguments
    // stops after the inputs.
    const CommandReply reply =
        c.payload ? fx.call_text(c.command, *c.payload) : fx.call_with_bytes(c.command);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.text, c.text);
  }
}

// With no capsule open, the first call has two faults at once, and the one reported shows which
// input was read first. The second call removes the page's fault, and only then does the missing
// capsule surface.
TEST(CommandRows, TheOpenCapsuleIsReadAfterThePageArguments) {
  CommandFixture fx;
  Invoke wrong;
  wrong.name = "get_run";
  // The JSON library turns a brace list of pairs that start with a string into an object, so this
  // is an object with the key runId and not a nested array.
  wrong.payload = {{"runId", "7"}};
  EXPECT_EQ(
      read_arguments(fx.context(), wrong).error(),
      R"(invalid args `runId` for command `get_run`: invalid type: string "7", expected i64)");
  // Copying the call and replacing only the payload leaves the type of runId, text against number,
  // as the sole difference between the two.
  Invoke right = wrong;
  right.payload = {{"runId", 7}};
  EXPECT_EQ(read_arguments(fx.context(), right).error(), "No open capsule");
}

}  // namespace
}  // namespace qm
