// The credential store against a real Secret Service: run inside tools/with-keyring.sh, which
// starts a private session bus with an unlocked throwaway keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "capsule/credential_store.h"

namespace qm {
namespace {

// tools/with-keyring.sh keeps the caller's HOME in QM_REAL_HOME before replacing it.
bool inside_throwaway_keyring() {
  return std::getenv("QM_REAL_HOME") != nullptr;
}

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside_throwaway_keyring()) {
      GTEST_SKIP() << "needs tools/with-keyring.sh (private bus and throwaway keyring)";
    }
    ASSERT_TRUE(get_credential_store_status().available);
  }

  static std::optional<std::string> stored(std::string_view id) {
    auto key = get_provider_credential(id);
    EXPECT_TRUE(key) << key.error();
    return key ? *key : std::nullopt;
  }
};

TEST(ProviderIdRule, TrimsThenChecksLengthBeforeCharacters) {
  const std::string length_text = "Provider id must contain between 1 and 128 characters.";
  const std::string chars_text = "Provider id contains unsupported characters.";
  struct Case {
    std::string id;
    std::string expected;  // the trimmed id, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"openai", "openai", true},
      {"  my-provider.v2_x \t", "my-provider.v2_x", true},
      {"\xC2\xA0openai\xE3\x80\x80", "openai", true},  // no-break and ideographic spaces
      {std::string(128, 'a'), std::string(128, 'a'), true},
      {"", length_text, false},
      {" \n\t ", length_text, false},
      {std::string(129, 'a'), length_text, false},
      {std::string(129, ' ') + "x", "x", true},
      {"open ai", chars_text, false},
      {"caf\xC3\xA9", chars_text, false},
      {"a/b", chars_text, false},
      {"\xE2\x80\x8B"
       "openai",
       chars_text, false},  // zero-width space is no white space
      // 65 two-byte letters are 130 bytes: the length rule speaks first.
      {[] {
         std::string s;
         for (int i = 0; i < 65; ++i) s += "\xC3\xA9";
         return s;
       }(),
       length_text, false},
  };
  for (const auto& c : cases) {
    auto id = provider_id_from(c.id);
    ASSERT_EQ(id.ok(), c.ok) << c.id;
    EXPECT_EQ(id ? *id : id.error(), c.expected) << c.id;
  }
}

TEST(CredentialStatus, JsonWritesEveryKeyInOrder) {
  EXPECT_EQ(write_json(CredentialStoreStatus{"Secret Service", true, true, std::nullopt}),
            R"({"backend":"Secret Service","secure":true,"available":true,"detail":null})");
  EXPECT_EQ(
      write_json(CredentialStoreStatus{"Secret Service", true, false, "down \"x\""}),
      R"({"backend":"Secret Service","secure":true,"available":false,"detail":"down \"x\""})");
}

TEST_F(CredentialStore, StatusNamesTheBackend) {
  const auto status = get_credential_store_status();
  EXPECT_EQ(status.backend, "Secret Service");
  EXPECT_TRUE(status.secure);
  EXPECT_TRUE(status.available);
  EXPECT_FALSE(status.detail.has_value());
}

TEST_F(CredentialStore, StoreReadReplaceDelete) {
  EXPECT_EQ(stored("never-stored"), std::nullopt);

  ASSERT_TRUE(set_provider_credential("openai", "  sk-first \n"));
  EXPECT_EQ(stored("openai"), "sk-first");
  EXPECT_EQ(stored("  openai "), "sk-first");  // a padded id names the same entry

  ASSERT_TRUE(set_provider_credential(" openai", "sk-second"));
  EXPECT_EQ(stored("openai"), "sk-second");

  ASSERT_TRUE(set_provider_credential("openai", " \t "));
  EXPECT_EQ(stored("openai"), std::nullopt);
  // Deleting what is not there is no error.
  EXPECT_TRUE(set_provider_credential("openai", ""));
}

TEST_F(CredentialStore, EntriesOfDifferentProvidersStayApart) {
  ASSERT_TRUE(set_provider_credential("alpha", "key-a"));
  ASSERT_TRUE(set_provider_credential("Alpha", "key-A"));
  EXPECT_EQ(stored("alpha"), "key-a");
  EXPECT_EQ(stored("Alpha"), "key-A");
  ASSERT_TRUE(clear_provider_credentials({"alpha", "Alpha"}));
  EXPECT_EQ(stored("alpha"), std::nullopt);
  EXPECT_EQ(stored("Alpha"), std::nullopt);
}

TEST_F(CredentialStore, LongAndNonAsciiSecretsRoundTrip) {
  // The Secret Service has no small size limit, so a long key is stored whole.
  const std::string long_key(5000, 'k');
  ASSERT_TRUE(set_provider_credential("long", long_key));
  EXPECT_EQ(stored("long"), long_key);
  ASSERT_TRUE(set_provider_credential("unicode", "cl\xC3\xA9-\xF0\x9F\x94\x91"));
  EXPECT_EQ(stored("unicode"), "cl\xC3\xA9-\xF0\x9F\x94\x91");
  ASSERT_TRUE(clear_provider_credentials({"long", "unicode"}));
}

TEST_F(CredentialStore, ClearStopsAtTheFirstBadIdAndKeepsEarlierDeletions) {
  ASSERT_TRUE(set_provider_credential("first", "k1"));
  ASSERT_TRUE(set_provider_credential("vllm", "k3"));

  auto cleared = clear_provider_credentials({"first", "missing-one", "bad id", "vllm"});
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Provider id contains unsupported characters.");
  EXPECT_EQ(stored("first"), std::nullopt);
  EXPECT_EQ(stored("vllm"), "k3");

  EXPECT_TRUE(clear_provider_credentials({}));
  EXPECT_EQ(stored("vllm"), "k3");
  ASSERT_TRUE(clear_provider_credentials({"vllm"}));
}

// Without a Secret Service the probe answers unavailable with the bus's reason. It runs in a
// fresh process (the death-test machinery re-executes this binary), since GLib keeps its
// session bus connection for the life of a process.
TEST(CredentialStoreWithoutService, ProbeAnswersUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-test-bus", 1);
        const auto status = get_credential_store_status();
        std::cerr << "available=" << status.available << " backend=" << status.backend
                  << " detail=" << status.detail.value_or("<none>") << std::endl;
        std::exit(status.available || !status.detail ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "available=0 backend=Secret Service detail=Couldn't access platform storage: .+");
}

TEST(CredentialStoreWithoutService, CommandsAnswerTheStoreErrorText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-test-bus", 1);
        auto key = get_provider_credential("openai");
        auto set = set_provider_credential("openai", "sk-hidden");
        std::cerr << "get=" << (key ? "ok" : key.error()) << "\n"
                  << "set=" << (set ? "ok" : set.error()) << std::endl;
        const bool secret_hidden = set || set.error().find("sk-hidden") == std::string::npos;
        std::exit(!key && !set && secret_hidden ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "get=Couldn't access platform storage: .+\nset=Couldn't access platform storage: .+");
}

}  // namespace
}  // namespace qm
