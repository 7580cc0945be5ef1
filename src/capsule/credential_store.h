#pragma once
// Provider API keys in the desktop's Secret Service (libsecret), one entry per provider.
//
// An entry is named by two attributes: `service` = the application identifier + ".provider",
// `user` = the provider id after trimming. Keys never pass through a log, an error text or a file
// of ours. Every call runs libsecret's asynchronous API on a private main context with a time-out,
// so a locked keyring waiting for a prompt answers with an error instead of freezing the window.
//
// The command table calls these with the ids as the page sent them and answers their results
// as it answers every command's: a value as its JSON, a failure as its text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/record.h"

namespace qm {

// Whether the store can be used now, as the page's Settings view shows it.
struct CredentialStoreStatus {
  std::string backend;  // always "Secret Service"
  bool secure = true;
  bool available = false;
  std::optional<std::string> detail;  // the store's error text when not available
};
QM_RECORD(CredentialStoreStatus, "CredentialStoreStatus", QM_FIELD(backend), QM_FIELD(secure),
          QM_FIELD(available), QM_FIELD(detail))

// The id rule: trims Unicode white space at both ends; the rest must be 1 to 128 characters
// of A-Z, a-z, 0-9, "-", "." and "_". Answers the trimmed id or the rule's text.
Result<std::string> provider_id_from(std::string_view provider_id);

// The stored key, or none when the provider has no entry.
Result<std::optional<std::string>> get_provider_credential(std::string_view provider_id);

// Stores the key trimmed of white space; an empty trimmed key deletes the entry (no entry is no
// error).
Status set_provider_credential(std::string_view provider_id, std::string_view secret);

// Deletes the entries of the ids in order; the first refused id or store error ends the call,
// and what was deleted before it stays deleted.
Status clear_provider_credentials(const std::vector<std::string>& provider_ids);

// Asks the session bus for the Secret Service without reading or writing an entry.
CredentialStoreStatus get_credential_store_status();

}  // namespace qm
