// The registry and meta-file records: their text readers and their pretty writers.

#include <gtest/gtest.h>

#include "capsule/capsule_records.h"

namespace qm {
namespace {

// Holds the five required fields and leaves out color, description and is_default, so tests can
// see how absent optional fields are read.
constexpr const char* kEntry =
    R"({"id":"0b5a","name":"Work","path":"work.db","created_at":"2024-05-01T10:00:00+00:00",)"
    R"("last_opened_at":"2024-05-02T10:00:00.5+00:00"})";

// Wraps one entry in a registry. The text before the entry is 13 characters long, so an entry
// begins at column 14, which the expected error columns rely on. The rest argument is pasted
// before the closing brace and must bring its own leading comma.
std::string registry_with(const std::string& entry, const std::string& rest = "") {
  return R"({"capsules":[)" + entry + R"(],"last_updated_at":"2024-05-03T00:00:00+00:00")" + rest +
         "}";
}

TEST(CapsuleRegistry, ActiveIdMissingOrNullMeansNoActiveEntry) {
  for (const std::string rest : {"", R"(,"active_capsule_id":null)"}) {
    auto r = read_capsule_registry_json(registry_with(kEntry, rest));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->active_capsule_id.has_value());
    ASSERT_EQ(r->capsules.size(), 1u);
    // Registry stamps are kept as the text they came in: ".5" is not padded and the offset is not
    // rewritten, unlike created_at in a capsule's meta file.
    EXPECT_EQ(r->capsules[0].last_opened_at, "2024-05-02T10:00:00.5+00:00");
  }
}

TEST(CapsuleRegistry, EntryOptionalFieldsReadAsNullAndAreWrittenBack) {
  auto r = read_capsule_registry_json(registry_with(kEntry));
  ASSERT_TRUE(r) << r.error();
  const auto& entry = r->capsules[0];
  // is_default is an optional bool, so this tests whether a value is present, not whether it is
  // true. An absent flag stays distinct from false.
  EXPECT_FALSE(entry.color || entry.description || entry.is_default);
  // Absent fields come back as explicit nulls rather than being left out, and keys follow a fixed
  // order whatever the input had: active_capsule_id was missing here, yet is written before
  // last_updated_at.
  EXPECT_EQ(write_capsule_registry_compact(*r),
            R"({"capsules":[{"id":"0b5a","name":"Work","path":"work.db",)"
            R"("created_at":"2024-05-01T10:00:00+00:00",)"
            R"("last_opened_at":"2024-05-02T10:00:00.5+00:00","color":null,"description":null,)"
            R"("is_default":null}],"active_capsule_id":null,)"
            R"("last_updated_at":"2024-05-03T00:00:00+00:00"})");
}

TEST(CapsuleRegistry, PrettyFileForm) {
  CapsuleRegistry registry;
  registry.capsules.push_back({"id-1", "Main", "main.db", "2024-01-01T00:00:00+00:00",
                               "2024-01-01T00:00:00+00:00", std::string("#ff0000"), std::nullopt,
                               true});
  registry.active_capsule_id = "id-1";
  registry.last_updated_at = "2024-01-01T00:00:00+00:00";
  // The file form indents by two spaces a level and ends at the closing brace without a newline.
  // The exact text is pinned because the registry file on disk has this form.
  EXPECT_EQ(write_capsule_registry_json(registry),
            "{\n"
            "  \"capsules\": [\n"
            "    {\n"
            "      \"id\": \"id-1\",\n"
            "      \"name\": \"Main\",\n"
            "      \"path\": \"main.db\",\n"
            "      \"created_at\": \"2024-01-01T00:00:00+00:00\",\n"
            "      \"last_opened_at\": \"2024-01-01T00:00:00+00:00\",\n"
            "      \"color\": \"#ff0000\",\n"
            "      \"description\": null,\n"
            "      \"is_default\": true\n"
            "    }\n"
            "  ],\n"
            "  \"active_capsule_id\": \"id-1\",\n"
            "  \"last_updated_at\": \"2024-01-01T00:00:00+00:00\"\n"
            "}");
  // An empty list stays on one line as [], and a stamp is written without being checked: "t" is no
  // date.
  CapsuleRegistry empty;
  empty.last_updated_at = "t";
  EXPECT_EQ(write_capsule_registry_json(empty),
            "{\n  \"capsules\": [],\n  \"active_capsule_id\": null,\n  \"last_updated_at\": "
            "\"t\"\n}");
  // What the writer wrote, the reader reads back unchanged.
  auto back = read_capsule_registry_json(write_capsule_registry_json(registry));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, registry);
}

TEST(CapsuleRegistry, RefusedFiles) {
  // Columns count from 1 and point at the last character taken in. The first entry is 49
  // characters long, so its closing brace sits at 13 + 49 = 62, where a missing field is noticed.
  // A map in place of the list is refused before its brace is consumed, hence column 12. When
  // several fields are missing, the first in field order is named: name, not path. An array entry
  // is held to exactly eight elements, and a ninth is reported at its own column, 50.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {registry_with(R"({"id":"a","name":"n","path":"p","created_at":"c"})"),
       "missing field `last_opened_at` at line 1 column 62"},
      {registry_with(R"({"id":"a","created_at":"c","last_opened_at":"d"})"),
       "missing field `name` at line 1 column 61"},
      {R"({"capsules":{},"last_updated_at":"t"})",
       "invalid type: map, expected a sequence at line 1 column 12"},
      {registry_with(R"({"id":"a","name":"n","path":"p","created_at":"c","last_opened_at":"d",)"
                     R"("is_default":"yes"})"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 101"},
      {registry_with(R"({"id":null})"),
       "invalid type: null, expected a string at line 1 column 23"},
      {registry_with("7"),
       "invalid type: integer `7`, expected struct CapsuleMeta at line 1 "
       "column 14"},
      {registry_with(R"(["a","n","p","c"])"),
       "invalid length 4, expected struct CapsuleMeta with 8 elements at line 1 column 30"},
      {registry_with(R"(["a","n","p","c","d",null,null,null,1])"),
       "trailing characters at line 1 column 50"},
      {R"({"last_updated_at":"t"})", "missing field `capsules` at line 1 column 23"},
      {R"({"capsules":[],"last_updated_at":"t","active_capsule_id":3})",
       "invalid type: integer `3`, expected a string at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_capsule_registry_json(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(CapsuleRegistry, ExtraKeysAndTheArrayFormOfAnEntry) {
  // "Id" is just another unknown key, since names are matched with their case. Unknown values are
  // skipped however deeply they nest, and are gone once the registry is written again.
  auto extra = read_capsule_registry_json(registry_with(
      R"({"Id":"x","id":"a","name":"n","path":"p","created_at":"c","last_opened_at":"d",)"
      R"("future":{"nested":[1,2,{"deep":null}]}})"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->capsules[0].id, "a");
  EXPECT_EQ(write_capsule_registry_compact(*extra).find("future"), std::string::npos);

  // In array form the values are taken by position in field order, and all eight must be there,
  // with null for an empty option. The form is accepted for reading only; writing turns it into an
  // object.
  auto array =
      read_capsule_registry_json(registry_with(R"(["a","n","p","c","d","blue",null,false])"));
  ASSERT_TRUE(array) << array.error();
  const CapsuleMeta expected{"a", "n", "p", "c", "d", std::string("blue"), std::nullopt, false};
  EXPECT_EQ(array->capsules[0], expected);
  EXPECT_NE(write_capsule_registry_compact(*array).find(R"({"id":"a","name":"n")"),
            std::string::npos);

  // The registry itself in array form.
  auto registry_array = read_capsule_registry_json(R"([[],"id-1","t"])");
  ASSERT_TRUE(registry_array) << registry_array.error();
  // Position decides here too: the active id is the second element, between the capsules and the
  // update stamp.
  EXPECT_EQ(registry_array->active_capsule_id, "id-1");
}

TEST(CapsuleRegistry, FieldIndexMatchesExactBytes) {
  // The result is the field's place among the eight, the same order the array form uses. As "id"
  // gives 0, a match must be told from a miss by the presence of a value, not by its being
  // nonzero.
  EXPECT_EQ(capsule_meta_field_index("id"), 0u);
  EXPECT_EQ(capsule_meta_field_index("last_opened_at"), 4u);
  EXPECT_EQ(capsule_meta_field_index("is_default"), 7u);
  EXPECT_FALSE(capsule_meta_field_index("Id"));
  EXPECT_FALSE(capsule_meta_field_index("id "));
  EXPECT_FALSE(capsule_meta_field_index(""));
}

TEST(CapsuleMetaFile, DateAndTimeIsParsedAndHeldInUtc) {
  // Here the time is parsed, not kept as text: 12:30:00.25 at +02:00 is two hours ahead, so it is
  // held as 10:30:00.25 UTC and written with three fraction digits and a Z. The original offset is
  // lost.
  auto east = read_capsule_meta_file_json(
      R"({"created_at":"2024-01-01T12:30:00.25+02:00","salt_hex":"00","pass_hash_hex":"ff"})");
  ASSERT_TRUE(east) << east.error();
  EXPECT_EQ(format_rfc3339_z(east->created_at), "2024-01-01T10:30:00.250Z");
  EXPECT_EQ(write_capsule_meta_file_json(*east),
            "{\n  \"created_at\": \"2024-01-01T10:30:00.250Z\",\n  \"salt_hex\": \"00\",\n"
            "  \"pass_hash_hex\": \"ff\"\n}");
  // The written form is a fixed point: reading it again gives an equal record, so repeated
  // rewrites do not shift the time.
  auto again = read_capsule_meta_file_json(write_capsule_meta_file_json(*east));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *east);
}

TEST(CapsuleMetaFile, RefusedFiles) {
  // The struct name in these messages is the same as for a registry entry, but this record has 3
  // elements, not 8. A bad date is reported at the closing quote of its string: 14 characters
  // before it plus 12 for "2024-01-01" in quotes gives 26. A repeated key is refused as soon as
  // its name is read, at column 62, whereas unknown keys are skipped.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"created_at":"2024-01-01","salt_hex":"a","pass_hash_hex":"b"})",
       "premature end of input at line 1 column 26"},
      {R"({"created_at":"2024-01-01T00:00:00Zx","salt_hex":"a","pass_hash_hex":"b"})",
       "trailing input at line 1 column 37"},
      {R"({"created_at":"2024-13-01T00:00:00Z","salt_hex":"a","pass_hash_hex":"b"})",
       "input is out of range at line 1 column 36"},
      {R"({"created_at":"yesterday","salt_hex":"a","pass_hash_hex":"b"})",
       "input contains invalid characters at line 1 column 25"},
      {R"({"created_at":5,"salt_hex":"a","pass_hash_hex":"b"})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 15"},
      {R"({"created_at":"2024-01-01T00:00:00Z","salt_hex":"a","salt_hex":"b"})",
       "duplicate field `salt_hex` at line 1 column 62"},
      {R"({"created_at":"2024-01-01T00:00:00Z","pass_hash_hex":"b"})",
       "missing field `salt_hex` at line 1 column 57"},
      {R"(["2024-01-01T00:00:00Z","a"])",
       "invalid length 2, expected struct CapsuleMeta with 3 elements at line 1 column 28"},
      {R"(["2024-01-01T00:00:00Z","a","b","c"])", "trailing characters at line 1 column 33"},
      {"null", "invalid type: null, expected struct CapsuleMeta at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_capsule_meta_file_json(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The single digit "a" is accepted as a salt: this reader checks the shape of the record and the
  // date, and a bad hex string shows up later, when opening a capsule decodes the salt.
  auto extra = read_capsule_meta_file_json(
      R"({"version":2,"created_at":"2024-01-01T00:00:00Z","salt_hex":"a","pass_hash_hex":"b"})");
  EXPECT_TRUE(extra) << extra.error();
}

}  // namespace
}  // namespace qm
