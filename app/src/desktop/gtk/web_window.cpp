/*
 * Creates a GTK window holding a WebKit view for a WindowRecord, wires its close and destroy
 * signals, and broadcasts window lifecycle events to pages. make_view installs the scripts and
 * connects the page bridge on the content manager before the view exists. delete-event asks the
 * application whether to close. destroy removes the record from state.windows and clears its
 * widget pointers, so later handle calls see no window. emit_to_pages copies the records under the
 * mutex and runs the dispatch statement only in views whose current address is not refused.
 */
#include "desktop/gtk/app_state.hpp"
#include "desktop/gtk/log.hpp"
#include "desktop/gtk/page_bridge.hpp"
#include "desktop/gtk/page_scripts.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>

namespace quav::desktop::detail {
namespace {

// Owned by the window's signal connections; freed when the window is destroyed.
struct WindowLink {
  // Each signal connection holds its own copy of these, so the state and the record live as long
  // as the connection.
  std::shared_ptr<AppState> state;
  std::shared_ptr<WindowRecord> record;
};

std::string page_address(const WindowUrl& url) {
  if (const auto* page = std::get_if<AppPage>(&url))
    return std::string(app_scheme) + "://localhost" + asset_key_for(page->path);
  return std::get<ExternalUrl>(url).url;
}

// A rule counts only if the API is enabled, the port is nonzero, and the label is listed. For
// example, a rule with port 26104 and windows {"main"} yields its origin for "main" but nothing
// for "settings".
std::vector<std::string> remote_origins_for(const PageAccess& access, std::string_view label) {
  std::vector<std::string> origins;
  for (const auto& rule : access.remote_domains) {
    if (rule.enable_api && rule.port != 0 &&
        std::find(rule.windows.begin(), rule.windows.end(), label) != rule.windows.end())
      origins.push_back(rule.origin());
  }
  return origins;
}

// A null world means the page's own world. Scripts go into the top frame only, at document start.
// The content manager keeps its own reference, so the local one is released.
void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// With no handler it returns FALSE, and GTK goes on to destroy the window. If the handler prevents
// the close, closing is reset so that request_close works again.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (!link->state->on_window_event)
    return FALSE;
  WindowEvent event(WindowEvent::Kind::close_requested);
  link->state->on_window_event(Window(link->state, link->record->label), event);
  // A window that stays may be asked to close again.
  if (event.close_prevented())
    link->record->closing = false;
  return event.close_prevented() ? TRUE : FALSE;
}

// The entry is erased only if it still points to this record, since a newer window may already
// hold the same label. The pointers are cleared before the handlers run, so handle calls made from
// them find no window.
void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  auto& state = *link->state;
  {
    std::lock_guard lock(state.mutex);
    const auto it = state.windows.find(link->record->label);
    if (it != state.windows.end() && it->second == link->record)
      state.windows.erase(it);
  }
  link->record->window = nullptr;
  link->record->view = nullptr;
  if (state.on_window_event) {
    WindowEvent event(WindowEvent::Kind::destroyed);
    state.on_window_event(Window(link->state, link->record->label), event);
  }
  // This runs after the removal, so the destroyed window itself is not sent the event.
  emit_to_pages(state, "quav://window-destroyed", {{"label", link->record->label}});
}

void free_link(gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }

// This is the message box's destroy notifier. Closing the WebKit dialog lets the page's alert()
// return.
void close_script_dialog(gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// An alert of an embedded page is headed by its window's title (the program's, for the main
// window), not by WebKit's "JavaScript - app://localhost/…". Pages from elsewhere keep WebKit's
// heading, which names their address. The page waits until the dialog is gone.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  // Only alerts from app-scheme pages are taken over. Any other dialog type, or a page from
  // elsewhere, returns FALSE to WebKit's default.
  const char* uri = webkit_web_view_get_uri(view);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT || !uri ||
      !g_str_has_prefix(uri, (std::string(app_scheme) + ":").c_str()))
    return FALSE;
  // The window title may be null; an empty string is used then.
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const char* title = gtk_window_get_title(parent);
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
      GTK_BUTTONS_OK, "%s", title ? title : "");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                           webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), title ? title : "");
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_object_set_data_full(G_OBJECT(box), "script-dialog", webkit_script_dialog_ref(dialog),
                         close_script_dialog);
  gtk_widget_show(box);
  return TRUE;
}

// The order is relay, then the page object, then the init script, so an init script already sees
// __QUAV__. The bridge is connected before the view is created, so the handler exists before any
// page loads.
WebKitWebView* make_view(const std::shared_ptr<AppState>& state,
                         const std::shared_ptr<WindowRecord>& record,
                         const std::string& init_script) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_script(ucm, isolated_relay_script(), bridge_world);
  if (state->context.global_page_object)
    add_script(ucm, page_api_script(remote_origins_for(state->context.access, record->label)),
               nullptr);
  if (!init_script.empty())
    add_script(ucm, init_script, nullptr);
  connect_page_bridge(state, record, ucm);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->web_context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm); // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Pages cannot open windows on their own without a user action.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  return view;
}

} // namespace

// record must already be in state.windows (WindowBuilder::build puts it there), and the result is
// always success. close_pending comes from a Window::close that ran before the widget existed; it
// is honored right after the window is shown and announced.
boost::system::result<void> create_window(const std::shared_ptr<AppState>& state,
                                          const std::shared_ptr<WindowRecord>& record,
                                          const WindowConfig& config, std::string init_script) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (GdkPixbuf* icon = pixbuf_from_icon(state->context.window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitWebView* view = make_view(state, record, init_script);
  if (!config.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  record->window = window;
  record->view = view;

  // Each connection gets its own WindowLink, which free_link frees when that connection goes.
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete),
                        new WindowLink{state, record}, free_link, GConnectFlags{});
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new WindowLink{state, record},
                        free_link, GConnectFlags{});

  webkit_web_view_load_uri(view, page_address(config.url).c_str());
  gtk_widget_show_all(window);
  emit_to_pages(*state, "quav://window-created", {{"label", record->label}});
  if (record->close_pending)
    request_close(*record);
  return {};
}

// The closing flag makes repeat calls do nothing until on_delete clears it after a prevented
// close. record.window must not be null.
void request_close(WindowRecord& record) {
  if (record.closing)
    return;
  record.closing = true;
  gtk_window_close(GTK_WINDOW(record.window));
}

// The records are copied under the lock, so the scripts run without holding the mutex. Views
// cleared by on_destroy and pages whose address is refused are skipped. delivered only feeds the
// log line.
void emit_to_pages(AppState& state, std::string_view event, const boost::json::value& payload) {
  std::vector<std::shared_ptr<WindowRecord>> records;
  {
    std::lock_guard lock(state.mutex);
    for (const auto& [label, record] : state.windows)
      records.push_back(record);
  }
  const auto payload_json = boost::json::serialize(payload);
  const auto script = dispatch_event_script(event, payload_json);
  int delivered = 0;
  for (const auto& record : records) {
    if (!record->view)
      continue;
    const char* uri = webkit_web_view_get_uri(record->view);
    if (!uri || state.context.access.classify(uri, record->label) == PageOrigin::refused)
      continue;
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ++delivered;
  }
  desktop_logger()->debug("event {} {} emitted to {} windows", event, payload_json, delivered);
}

} // namespace quav::desktop::detail
