#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>

#include "shell/callback_guard.h"
#include "shell/gobject_ptr.h"

namespace qm::shell {
namespace {

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_app_request(WebKitURISchemeRequest* request, const AppContext* app) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const bool local = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  if (parsed) g_uri_unref(parsed);
  if (!local) {
    fail_request(request, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_web_request(*app->web_files, path ? path : "");
  if (!served) {
    fail_request(request, "no such file");
    return;
  }
  // Only the body is moved out; the content type and policy are still read from `served` below.
  // GBytes copies the body, and stream and response each hold their own reference to what they
  // read from, so the locals may go when this returns.
  const std::string body = std::move(served->body);
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  // Once headers are set, WebKit ignores the content type above: say it again in the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit's scheme callback: a request that fails to be served fails alone.
void serve_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
  guard_callback([&] { answer_app_request(request, static_cast<const AppContext*>(user_data)); },
                 [&](const char*) { fail_request(request, "the file could not be served"); });
}

}  // namespace

// No destroy function is given and nothing is copied, so `app` must outlive the context. The
// callback casts the pointer back to const.
void register_app_scheme(WebKitWebContext* context, const AppContext& app) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_app_request,
                                         const_cast<AppContext*>(&app), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace qm::shell
