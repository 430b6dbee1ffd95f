/* The floor of the tray program's start-up: one GTK window holding one WebKitWebView that shows
 * the same page with the same WebKit settings, and nothing else. Built and run by startup.sh:
 * floor PAGES_DIR TITLE. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Looks only at the text after the last dot, so "a.tar.css" is text/css, and a name without a dot
   or with any other ending falls back to application/octet-stream. */
static const char* mime_type_for(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot)
    return "application/octet-stream";
  if (!strcmp(dot, ".html"))
    return "text/html";
  if (!strcmp(dot, ".js"))
    return "text/javascript";
  if (!strcmp(dot, ".css"))
    return "text/css";
  if (!strcmp(dot, ".png"))
    return "image/png";
  return "application/octet-stream";
}

/* Reads the whole file named by the URI path under the pages directory. On a read failure the
   request is finished with that GError instead of a response. On success the memory stream takes
   ownership of the bytes and frees them with g_free, so only the local references to stream and
   response are dropped here. */
static void serve(WebKitURISchemeRequest* request, gpointer pages_dir) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* file = g_build_filename(pages_dir, path, NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, mime_type_for(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  /* Exits with 2 unless exactly PAGES_DIR and TITLE are given. */
  if (argc != 3)
    return 2;
  /* Set before gtk_init; the last argument 0 keeps any value the caller already exported. */
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", serve, argv[1], NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 460);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  /* The size request together with the non-resizable window holds the view at 320 by 460. */
  gtk_widget_set_size_request(view, 320, 460);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  /* Closing the window ends gtk_main, after which main returns 0. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
