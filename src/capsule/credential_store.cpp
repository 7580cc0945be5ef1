#include "capsule/credential_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "platform/app_paths.h"
#include "platform/utf8.h"

namespace qm {
namespace {

constexpr std::string_view kIdLengthText = "Provider id must contain between 1 and 128 characters.";
constexpr std::string_view kIdCharactersText = "Provider id contains unsupported characters.";
constexpr std::string_view kBackendName = "Secret Service";
// Long enough for a keyring daemon that starts on demand, short enough that a prompt nobody can
// answer does not hold the window.
constexpr guint kCallTimeoutMs = 10'000;
// After cancelling, libsecret answers at once; this bounds a daemon that ignores the cancel.
constexpr guint kCancelGraceMs = 2'000;

// ---- the schema of our entries ------------------------------------------------------------------

const std::string& provider_service() {
  static const std::string service = std::string(kAppIdentifier) + ".provider";
  return service;
}

const SecretSchema* provider_schema() {
  static const SecretSchema schema = {
      provider_service().c_str(),
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// ---- GLib handles -------------------------------------------------------------------------------

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// ---- one asynchronous call on a private main context ------------------------------------------

// Shared between the waiting caller and libsecret's completion callback, so that neither side
// can outlive the other's use of it.
struct PendingCall {
  GAsyncResult* result = nullptr;
  bool done = false;
  bool timed_out = false;
  bool given_up = false;
  ObjectPtr<GCancellable> cancellable{g_cancellable_new()};

  ~PendingCall() {
    if (result) g_object_unref(result);
  }
};
using CallHandle = std::shared_ptr<PendingCall>;

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallHandle> holder(static_cast<CallHandle*>(data));
  (*holder)->result = G_ASYNC_RESULT(g_object_ref(result));
  (*holder)->done = true;
}

gboolean on_call_timeout(gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  call->timed_out = true;
  g_cancellable_cancel(call->cancellable.get());
  return G_SOURCE_REMOVE;
}

gboolean on_grace_over(gpointer data) {
  static_cast<PendingCall*>(data)->given_up = true;
  return G_SOURCE_REMOVE;
}

// The main context on which every call of the store runs: private, so waiting for libsecret
// never dispatches the window's own events, and one for the process, so the cached service
// object's D-Bus signals land on a context that the next call runs.
GMainContext* store_context() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// Starts one libsecret call with `start(cancellable, callback, user_data)` and runs the store's
// context until it completes or the time-out passes. Answers the call, whose `result` is set
// unless the call had to be abandoned.
template <class Start>
CallHandle run_call(Start start) {
  GMainContext* context = store_context();
  g_main_context_push_thread_default(context);
  auto call = std::make_shared<PendingCall>();

  SourcePtr timeout(g_timeout_source_new(kCallTimeoutMs));
  g_source_set_callback(timeout.get(), on_call_timeout, call.get(), nullptr);
  g_source_attach(timeout.get(), context);
  SourcePtr grace(g_timeout_source_new(kCallTimeoutMs + kCancelGraceMs));
  g_source_set_callback(grace.get(), on_grace_over, call.get(), nullptr);
  g_source_attach(grace.get(), context);

  start(call->cancellable.get(), on_call_done, new CallHandle(call));
  while (!call->done && !call->given_up) g_main_context_iteration(context, TRUE);

  timeout.reset();
  grace.reset();
  g_main_context_pop_thread_default(context);
  // An abandoned call keeps its own reference to `call` through the callback's holder.
  return call;
}

constexpr std::string_view kAccessPrefix = "Couldn't access platform storage: ";
constexpr std::string_view kPlatformPrefix = "Platform failure: ";

std::string timeout_text() {
  return std::string(kAccessPrefix) + "the Secret Service did not answer within " +
         std::to_string(kCallTimeoutMs / 1000) + " seconds (is the keyring locked?)";
}

// Renders a libsecret failure. Unreachable or locked stores read as an access failure, like the
// missing logon session they stand in for; the rest as a platform failure.
std::string store_error_text(const CallHandle& call, const GError* error) {
  if (call->timed_out || !call->result) return timeout_text();
  if (!error) return std::string(kPlatformPrefix) + "unknown error";
  const bool access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                      (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  return std::string(access ? kAccessPrefix : kPlatformPrefix) + error->message;
}

// ---- the three entry operations -----------------------------------------------------------------

Result<std::optional<std::string>> read_entry(const std::string& user) {
  auto call = run_call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    // The binary finish below keeps the bytes as stored, so their UTF-8 form can be checked.
    secret_password_lookup(provider_schema(), c, cb, data, "service", provider_service().c_str(),
                           "user", user.c_str(), static_cast<char*>(nullptr));
  });
  if (!call->result) return fail(timeout_text());
  GError* raw_error = nullptr;
  SecretValuePtr value(secret_password_lookup_binary_finish(call->result, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return fail(store_error_text(call, error.get()));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate_len(bytes, length, nullptr)) return fail("Password data is not valid UTF-8");
  return std::optional<std::string>(std::string(bytes, length));
}

Status write_entry(const std::string& user, std::string_view secret) {
  SecretValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = std::string(kAppName) + " provider key: " + user;
  auto call = run_call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_password_store_binary(provider_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), c, cb, data, "service", provider_service().c_str(),
                                 "user", user.c_str(), static_cast<char*>(nullptr));
  });
  if (!call->result) return fail(timeout_text());
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_finish(call->result, &raw_error);
  ErrorPtr error(raw_error);
  if (error || !stored) return fail(store_error_text(call, error.get()));
  return {};
}

// Deleting an entry that does not exist succeeds.
Status delete_entry(const std::string& user) {
  auto call = run_call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_password_clear(provider_schema(), c, cb, data, "service", provider_service().c_str(),
                          "user", user.c_str(), static_cast<char*>(nullptr));
  });
  if (!call->result) return fail(timeout_text());
  GError* raw_error = nullptr;
  secret_password_clear_finish(call->result, &raw_error);
  ErrorPtr error(raw_error);
  if (error) return fail(store_error_text(call, error.get()));
  return {};
}

}  // namespace

Result<std::string> provider_id_from(std::string_view provider_id) {
  const std::string_view id = trim_white_space(provider_id);
  if (id.empty() || id.size() > 128) return fail(std::string(kIdLengthText));
  for (char ch : id) {
    const bool allowed = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                         (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
    if (!allowed) return fail(std::string(kIdCharactersText));
  }
  return std::string(id);
}

Result<std::optional<std::string>> get_provider_credential(std::string_view provider_id) {
  auto id = provider_id_from(provider_id);
  if (!id) return id.failure();
  return read_entry(*id);
}

Status set_provider_credential(std::string_view provider_id, std::string_view secret) {
  auto id = provider_id_from(provider_id);
  if (!id) return id.failure();
  const std::string_view trimmed = trim_white_space(secret);
  if (trimmed.empty()) return delete_entry(*id);
  return write_entry(*id, trimmed);
}

Status clear_provider_credentials(const std::vector<std::string>& provider_ids) {
  for (const std::string& raw : provider_ids) {
    auto id = provider_id_from(raw);
    if (!id) return id.failure();
    if (auto deleted = delete_entry(*id); !deleted) return deleted;
  }
  return {};
}

CredentialStoreStatus get_credential_store_status() {
  CredentialStoreStatus status{std::string(kBackendName), true, false, std::nullopt};
  auto call = run_call([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_get(SECRET_SERVICE_NONE, c, cb, data);
  });
  if (!call->result) {
    status.detail = timeout_text();
    return status;
  }
  GError* raw_error = nullptr;
  ObjectPtr<SecretService> service(secret_service_get_finish(call->result, &raw_error));
  ErrorPtr error(raw_error);
  if (error || !service) {
    status.detail = store_error_text(call, error.get());
    return status;
  }
  status.available = true;
  return status;
}

}  // namespace qm
