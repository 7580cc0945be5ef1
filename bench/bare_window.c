/* The platform's own start-up time: a bare GTK window with a WebKitGTK view and a static page,
 * which posts one message once it has been drawn, as the program's page sends its first command
 * from an effect that runs after its first paint. Prints "ready" on that message and quits. */
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_ready(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                     gpointer data) {
  (void)content;
  (void)result;
  (void)data;
  puts("ready");
  fflush(stdout);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><title>bare</title><h1>A static page</h1>"
                            "<script>addEventListener('load', () => requestAnimationFrame(() =>"
                            " setTimeout(() => webkit.messageHandlers.ready.postMessage(1))))"
                            "</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
