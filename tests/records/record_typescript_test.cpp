// The page's declarations of records: each kind's TypeScript type, and which keys the page may
// leave out in the form it sends as against the form it receives.

#include <gtest/gtest.h>

#include <limits>

#include "records/record_typescript.h"

namespace qm {
namespace {

enum class Shade { light, dark };
QM_CLOSED_SET(Shade, "light", "dark")

struct Inner {
  std::string label;
  std::optional<double> weight;
};
QM_RECORD(Inner, "Inner", QM_FIELD(label), QM_FIELD(weight))

// A field of every kind, and one with a default.
struct EveryKind {
  std::string text;
  std::int64_t count = 0;
  std::uint16_t port = 0;
  std::uint64_t total = 0;
  float score = 0;
  double ratio = 0;
  bool flag = false;
  UtcTime at{};
  SourceTriple triple;
  Shade shade = Shade::light;
  std::vector<Shade> shades;
  std::optional<std::int64_t> maybe;
  std::vector<std::optional<std::string>> gaps;
  std::optional<std::vector<std::int64_t>> ids;
  Inner inner;
  std::vector<Inner> inners;
  TriState<std::string> patch;
  std::int64_t limit = 10;
  std::string dashed;
};
QM_RECORD(EveryKind, "EveryKind", QM_FIELD(text), QM_FIELD(count), QM_FIELD(port), QM_FIELD(total),
          QM_FIELD(score), QM_FIELD(ratio), QM_FIELD(flag), QM_FIELD(at), QM_FIELD(triple),
          QM_FIELD(shade), QM_FIELD(shades), QM_FIELD(maybe), QM_FIELD(gaps), QM_FIELD(ids),
          QM_FIELD(inner), QM_FIELD(inners), QM_FIELD(patch), QM_FIELD(limit).or_default(10),
          ::qm::field("dashed-key", &EveryKind::dashed))

constexpr const char* kInnerReceived = R"(
export interface Inner {
  label: string;
  weight: number | null;
}
)";

TEST(RecordTypeScript, EveryKindInTheFormThePageReceives) {
  TypeScriptRecords records;
  records.add<EveryKind>(RecordForm::received);
  EXPECT_TRUE(records.clashes().empty());
  EXPECT_EQ(records.text(), std::string(R"(
export interface EveryKind {
  text: string;
  count: number;
  port: number;
  total: number;
  score: number | null;
  ratio: number | null;
  flag: boolean;
  at: string;
  triple: [number, number | null, number];
  shade: "light" | "dark";
  shades: ("light" | "dark")[];
  maybe: number | null;
  gaps: (string | null)[];
  ids: number[] | null;
  inner: Inner;
  inners: Inner[];
  patch: string | null;
  limit: number;
  "dashed-key": string;
}
)") + kInnerReceived);

  // The floats' null is the writer's: a value that is not finite is written as null.
  EveryKind infinite;
  infinite.score = std::numeric_limits<float>::infinity();
  infinite.ratio = std::numeric_limits<double>::quiet_NaN();
  const std::string written = write_json(infinite);
  EXPECT_NE(written.find(R"("score":null,"ratio":null)"), std::string::npos) << written;
  // And no key is left out: an absent optional or a kept three-state is written as null.
  for (const char* member : {R"("maybe":null)", R"("ids":null)", R"("patch":null)"}) {
    EXPECT_NE(written.find(member), std::string::npos) << member << " in " << written;
  }
}

// The sent form marks exactly the keys the reader settles without them: defaults, optionals
// and three-states (as the reader's own missing-key rule does).
TEST(RecordTypeScript, TheSentFormMarksTheKeysTheReaderLetsBeMissing) {
  TypeScriptRecords records;
  records.add<EveryKind>(RecordForm::sent);
  const std::string text = records.text();
  std::vector<std::string> may_be_missing;
  for (std::size_t at = text.find("?: "); at != std::string::npos; at = text.find("?: ", at + 1)) {
    const std::size_t line = text.rfind("\n  ", at) + 3;
    may_be_missing.push_back(text.substr(line, at - line));
  }
  EXPECT_EQ(may_be_missing, (std::vector<std::string>{"maybe", "ids", "patch", "limit", "weight"}));
  // The reader wants a number where the writer may put null.
  EXPECT_NE(text.find("  score: number;\n  ratio: number;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  triple: [number, number, number];\n"), std::string::npos) << text;

  // Each of them really may be left out, and a key left unmarked may not.
  EXPECT_TRUE(read_value<EveryKind>(nlohmann::json::parse(
      R"({"text":"","count":0,"port":0,"total":0,"score":0,"ratio":0,"flag":false,
          "at":"2024-05-01T10:00:00Z","triple":[1,0.5,1],"shade":"dark","shades":[],"gaps":[],
          "inner":{"label":""},"inners":[],"dashed-key":""})")));
  auto without_text = read_value<Inner>(nlohmann::json::parse(R"({"weight":1})"));
  ASSERT_FALSE(without_text);
  EXPECT_EQ(without_text.error(), "missing field `label`");
}

struct SentHolder {
  Inner inner;
};
QM_RECORD(SentHolder, "SentHolder", QM_FIELD(inner))
struct ReceivedHolder {
  std::vector<Inner> inners;
};
QM_RECORD(ReceivedHolder, "ReceivedHolder", QM_FIELD(inners))

// A record met in both forms is declared as received, which the reader takes as well; a nested
// record takes the form of every record that holds it.
TEST(RecordTypeScript, ARecordMetInBothFormsIsDeclaredAsReceived) {
  constexpr const char* kInnerSent = R"(
export interface Inner {
  label: string;
  weight?: number | null;
}
)";
  const struct {
    const char* name;
    std::vector<RecordForm> inner_forms;
    bool sent_holder;
    bool received_holder;
    std::string inner_text;
  } cases[] = {
      {"sent only", {RecordForm::sent}, false, false, kInnerSent},
      {"received only", {RecordForm::received}, false, false, kInnerReceived},
      {"sent, then received",
       {RecordForm::sent, RecordForm::received},
       false,
       false,
       kInnerReceived},
      {"received, then sent",
       {RecordForm::received, RecordForm::sent},
       false,
       false,
       kInnerReceived},
      {"inside a sent record", {}, true, false, kInnerSent},
      {"inside a sent and a received record", {}, true, true, kInnerReceived},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeScriptRecords records;
    for (RecordForm form : c.inner_forms) records.add<Inner>(form);
    if (c.sent_holder) records.add<SentHolder>(RecordForm::sent);
    if (c.received_holder) records.add<ReceivedHolder>(RecordForm::received);
    const std::string text = records.text();
    EXPECT_NE(text.find(c.inner_text), std::string::npos) << text;
    if (c.sent_holder) {
      EXPECT_NE(text.find("interface SentHolder {\n  inner: Inner;\n}"), std::string::npos) << text;
    }
  }
}

namespace other {
struct Inner {
  std::int64_t id = 0;
};
QM_RECORD(Inner, "Inner", QM_FIELD(id))
}  // namespace other

TEST(RecordTypeScript, TwoRecordsOfOneNameClash) {
  TypeScriptRecords records;
  records.add<Inner>(RecordForm::received);
  records.add<Inner>(RecordForm::sent);  // the same record again is no clash
  EXPECT_TRUE(records.clashes().empty());
  records.add<other::Inner>(RecordForm::received);
  EXPECT_EQ(records.clashes(), std::vector<std::string>{"Inner"});
}

}  // namespace
}  // namespace qm
