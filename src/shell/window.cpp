/*
 * Builds the web context, the view and its window, and decides what the view may load.
 * create_web_context comes first, because each view is made from the context and content manager
 * it stores in Desktop. A view is then made either at once by create_main_window or when an
 * automation session asks for one; both paths run new_view, configure_view and window_for_view
 * before loading the entry page. Signal handlers keep the view on app pages, turn page-made data
 * into downloads and pass outside links to the system. Handlers and callbacks keep Desktop's
 * address, so it must neither move nor go away while they can run.
 */
#include "shell/window.h"

#include <gdk/gdkkeysyms.h>

#include <filesystem>
#include <string>

#include "platform/app_paths.h"
#include "shell/gobject_ptr.h"
#include "shell/scheme.h"

namespace qm::shell {
namespace {

bool is_app_uri(const char* uri) {
  return uri && g_str_has_prefix(uri, "app://localhost/");
}

// What the page saves: a Blob it made, or a data URL. Such a navigation is always turned into a
// download, so it never loads a document into a view that holds the bridge.
bool is_page_download(const char* uri) {
  // A blob address carries the origin that made it, so a blob of another origin does not match.
  return uri && (g_str_has_prefix(uri, "blob:app://localhost/") || g_str_has_prefix(uri, "data:"));
}

bool is_outside_link(const char* uri) {
  return uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
                 g_str_has_prefix(uri, "mailto:"));
}

void open_in_system_browser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_printerr("could not open %s: %s\n", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

// Every page the view shows reaches the bridge, so nothing but our own pages may load.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default handling. The other two decision types, navigation
  // and new window, are both navigation decisions, which the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Only a navigation within the view is allowed here. An app address meant for a new window fails
  // this test and is ignored at the end.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_page_download(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // An outside link needs a click or key press behind it, so a script's own redirect opens no
  // browser. Either way the view stays where it is, because the decision is ignored below.
  if (is_outside_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_in_system_browser(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Page zoom by keyboard and wheel stays off.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // TRUE ends the signal before the view sees the event, so a wheel turn with Ctrl held neither
  // zooms nor scrolls.
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  // Equal is listed beside plus because many layouts have both on one key, and Ctrl with that key
  // unshifted arrives as equal. Other Ctrl shortcuts, such as Ctrl+C, go on to the view.
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

// The page uses its own dialogs: script alerts, confirms and prompts show nothing.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
  return TRUE;
}

// Permission requests (notifications, media, geolocation) are refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Returning null tells WebKit that no view was made, so the request ends here; a web or mail
// address is first handed to the system's default program.
GtkWidget* on_create_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (is_outside_link(uri)) open_in_system_browser(uri);
  return nullptr;  // no new windows
}

// A script or the automation session asked the view to close: close its window.
void on_view_close(WebKitWebView* view, gpointer) {
  // For a view that is in no window GTK answers the topmost widget it finds, possibly the view
  // itself, hence the type check. Destroying the window also quits the application, through the
  // handler connected in window_for_view.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
}

// The page's default dark background: the window and the view show it until the page draws, so
// nothing light flashes at start.
constexpr GdkRGBA kPageBackground{0x02 / 255.0, 0x06 / 255.0, 0x17 / 255.0, 1.0};
// The same colour as kPageBackground: 0x02, 0x06, 0x17. Change both together, or the window and
// the view will differ until the page draws.
constexpr const char* kWindowBackgroundCss = "window { background-color: #020617; }";

// Styles this one window, not the whole screen. The style context holds its own reference to the
// provider, so the local one may be dropped on return.
void paint_page_background(GtkWidget* window) {
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kWindowBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Must run before the view loads anything: the first navigation already has to pass
// on_decide_policy. Both callers load the entry page only afterwards.
void configure_view(Desktop& desktop, WebKitWebView* view) {
  webkit_web_view_set_background_color(view, &kPageBackground);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_web_view_set_zoom_level(view, 1.0);
  // Dropped files reach no page code.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &desktop);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create_new_view), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
}

// The context, the content manager and the automation flag can be set only while the view is
// constructed, so they are passed here and cannot be changed later. The view comes back with a
// floating reference, which the window's container takes over.
WebKitWebView* new_view(Desktop& desktop, bool automation) {
  return WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", desktop.context, "user-content-manager", desktop.content,
      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
}

GtkWindow* window_for_view(Desktop& desktop, WebKitWebView* view) {
  const WindowConfig& config = desktop.app->window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  paint_page_background(window);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  // The pixbuf reads the icon bytes in place: 32 rows of 32 RGBA pixels, 32 * 4 = 128 bytes a row,
  // 4096 in all. With no destroy function given, `window_icon` must hold that many bytes and stay
  // alive as long as the icon is in use.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(desktop.app->window_icon.data(), GDK_COLORSPACE_RGB,
                                             TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_window_set_application(GTK_WINDOW(window), desktop.application);
  desktop.view = view;
  // GObject sets desktop.view to null when the view goes away, so later readers find null and not
  // a dangling pointer. It writes to that address, so Desktop must still exist then.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&desktop.view));
  // Swapped, so that g_application_quit receives the application as its first argument and not the
  // window.
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_application_quit), desktop.application);
  desktop.window = GTK_WINDOW(window);
  return GTK_WINDOW(window);
}

// Follows the steps of create_main_window, but with a view marked as automated, and returns that
// view for the session to drive.
GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer user_data) {
  auto& desktop = *static_cast<Desktop*>(user_data);
  WebKitWebView* view = new_view(desktop, true);
  configure_view(desktop, view);
  GtkWindow* window = window_for_view(desktop, view);
  webkit_web_view_load_uri(view, kEntryUri);
  gtk_widget_show_all(GTK_WIDGET(window));
  return GTK_WIDGET(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer user_data) {
  auto& desktop = *static_cast<Desktop*>(user_data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, desktop.app->package_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(desktop.app->version_major),
                                      static_cast<guint64>(desktop.app->version_minor),
                                      static_cast<guint64>(desktop.app->version_patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected for each session as it starts; the window is built only once the session asks for a
  // view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &desktop);
}

}  // namespace

void create_web_context(Desktop& desktop) {
  // Local storage survives restarts only with a data manager that has its own folders.
  const std::filesystem::path base = application_data_dir() / "webview";
  const std::string data_dir = (base / "data").string();
  const std::string cache_dir = (base / "cache").string();
  // The context takes its own reference to the manager, so the local one may end with this
  // function.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  desktop.context = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(desktop.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before any view exists, so the entry page's address can already be served when it
  // is first loaded.
  register_app_scheme(desktop.context, *desktop.app);

  desktop.content = webkit_user_content_manager_new();
  // These are copies: commands, thread, lane, slow_test_call and test_hooks must be set in Desktop
  // before this function is called, as later changes to them do not reach the bridge or the
  // downloads.
  desktop.bridge.commands = desktop.commands;
  desktop.bridge.thread = desktop.thread;
  desktop.bridge.lane = desktop.lane;
  desktop.bridge.slow_test_call = desktop.slow_test_call;
  // Looks the window up at each call, since none has been created yet at this point.
  desktop.bridge.dialog_parent = [&desktop] { return desktop.window; };
  desktop.bridge.dialog_answer_file = desktop.test_hooks.dialog_answer_file;
  install_bridge(desktop.content, &desktop.bridge);

  desktop.downloads.dialog_parent = [&desktop] { return desktop.window; };
  desktop.downloads.test_dir = desktop.test_hooks.download_dir;
  handle_downloads(desktop.context, &desktop.downloads);
}

GtkWindow* create_main_window(Desktop& desktop) {
  WebKitWebView* view = new_view(desktop, false);
  configure_view(desktop, view);
  GtkWindow* window = window_for_view(desktop, view);
  webkit_web_view_load_uri(view, kEntryUri);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return window;
}

// Needs the context from create_web_context. No window appears here: on_automation_started waits
// for a session, and that session's request for a view creates it.
void allow_automation(Desktop& desktop) {
  webkit_web_context_set_automation_allowed(desktop.context, TRUE);
  g_signal_connect(desktop.context, "automation-started", G_CALLBACK(on_automation_started),
                   &desktop);
}

}  // namespace qm::shell
