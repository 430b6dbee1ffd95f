#include "desktop/gtk/app_state.hpp"

namespace quav::desktop::detail {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = static_cast<AppState*>(data)->context.assets;
  const std::string key = asset_key_for(webkit_uri_scheme_request_get_path(request));
  const auto compressed = assets.get(key);
  auto bytes = compressed ? decompress_brotli(*compressed) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(bytes->size());
  GBytes* body = g_bytes_new_take(g_memdup2(bytes->data(), bytes->size()), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type_for(key)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The pages' website data (storage, cookies, caches) goes to directories named after the bundle
// identifier: WebKit's default, the program's name under $XDG_DATA_HOME, is where a per-user
// install keeps its trees, which must stay the install's alone.
WebKitWebContext* make_web_context(const std::string& identifier) {
  if (identifier.empty())
    return WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
  gchar* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

} // namespace

void register_app_scheme(const std::shared_ptr<AppState>& state) {
  state->web_context = make_web_context(state->context.identifier);
  WebKitWebContext* context = state->web_context;
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The state outlives the web context's use: both live until the process ends.
  webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), serve,
                                         state.get(), nullptr);
}

} // namespace quav::desktop::detail
