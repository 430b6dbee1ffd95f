/*
 * Receives page script messages on a web view's content manager and answers them through WebKit's
 * reply object. on_message parses the envelope, builds a Responder bound to the request id, checks
 * the page's origin, then dispatches by kind to command invocation, window creation, window
 * closing or URL opening. Every handler settles the page's promise through that Responder, which
 * posts the actual reply back to the GTK thread. connect_page_bridge binds one state and window
 * record to each content manager.
 */
#include "desktop/gtk/page_bridge.hpp"

#include "desktop/gtk/page_scripts.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

namespace quav::desktop::detail {
namespace {

namespace json = boost::json;

// Owned by the signal connection; it keeps the state and the window record alive for as long as
// on_message stays connected.
struct BridgeLink {
  std::shared_ptr<AppState> state;
  std::shared_ptr<WindowRecord> record;
};

// Settles the page's promise on the GTK thread; the reply is a JSON text {id, ok, value}.
Responder make_responder(const std::shared_ptr<AppState>& state, WebKitScriptMessageReply* reply,
                         JSCContext* js, std::int64_t id) {
  // Holds one reference each on the reply and the JS context. It is not copyable, so each
  // reference is released exactly once.
  struct Held {
    Held(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  // The last copy of a responder may die on any thread; WebKit objects are released on GTK's.
  std::shared_ptr<Held> held(new Held(reply, js), [state](Held* h) {
    if (!post_to_gtk(*state, [h] { delete h; }))
      return; // the loop has ended: the process is ending
  });
  return Responder([state, held, id](bool ok, json::value value) {
    // With id 7, ok true and value 3 the text is {"id":7,"ok":true,"value":3}.
    auto text = json::serialize(json::object{{"id", id}, {"ok", ok}, {"value", std::move(value)}});
    // If the loop has ended, post_to_gtk refuses and the reply is never sent.
    post_to_gtk(*state, [held, text = std::move(text)] {
      JSCValue* answer = jsc_value_new_string(held->js, text.c_str());
      webkit_script_message_reply_return_value(held->reply, answer);
      g_object_unref(answer);
    });
  });
}

// A missing or non-string field gives "", so an absent command reaches allows_command as the empty
// name.
std::string text_of(const json::object& request, std::string_view key) {
  const auto* value = request.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

void handle_invoke(const std::shared_ptr<AppState>& state, const std::string& label,
                   const std::string& page_url, const json::object& request, Responder responder) {
  const auto command = text_of(request, "command");
  // The access check comes before any lookup, so a refused command gets the same answer whether or
  // not it exists.
  if (!state->context.access.allows_command(page_url, label, command)) {
    responder.reject(json::string("command " + command + " not allowed on this page"));
    return;
  }
  const auto* args = request.if_contains("args");
  // Absent args become a null JSON value.
  Invocation call{command, args ? *args : json::value(), label, responder};

  constexpr std::string_view plugin_prefix = "plugin:";
  // "plugin:fs|read" gives the plug-in named fs the command "read", and the first plug-in with
  // that name takes it. Without a bar, even a matching plug-in is not called and the request is
  // rejected as not found.
  if (std::string_view(command).starts_with(plugin_prefix)) {
    const auto rest = std::string_view(command).substr(plugin_prefix.size());
    const auto bar = rest.find('|');
    const auto name = rest.substr(0, bar);
    for (const auto& plugin : state->plugins) {
      if (plugin->name() == name && bar != std::string_view::npos) {
        plugin->handle_command(rest.substr(bar + 1), call);
        return;
      }
    }
    responder.reject(json::string("plugin " + std::string(name) + " not found"));
    return;
  }
  const auto handler = state->commands.find(command);
  if (handler == state->commands.end()) {
    responder.reject(json::string("command " + command + " not found"));
    return;
  }
  // The handler receives a fresh AppHandle and the call, and must settle the call's responder
  // itself.
  handler->second(AppHandle(state), std::move(call));
}

void handle_create_window(const std::shared_ptr<AppState>& state, const json::object& request,
                          const Responder& responder) {
  // Creation from pages is off unless the context enables it.
  if (!state->context.window_creation_from_pages) {
    responder.reject(json::string("window creation is not allowed"));
    return;
  }
  const auto label = text_of(request, "label");
  json::object options;
  if (const auto* value = request.if_contains("options"); value && value->is_object())
    options = value->get_object();
  const auto url = text_of(options, "url");
  // An absolute URI opens as an external URL; anything else, such as "index.html", is taken as an
  // app page.
  WindowUrl target =
      boost::urls::parse_absolute_uri(url) ? WindowUrl(ExternalUrl{url}) : WindowUrl(AppPage{url});
  WindowBuilder builder(AppHandle(state), label, std::move(target));
  builder.title(text_of(options, "title"));
  const auto* width = options.if_contains("width");
  const auto* height = options.if_contains("height");
  // Both dimensions must be numbers or the size is left to the builder. Fractions are truncated:
  // 800.7 becomes 800.
  if (width && height && width->is_number() && height->is_number())
    builder.inner_size(static_cast<int>(width->to_number<double>()),
                       static_cast<int>(height->to_number<double>()));
  auto built = builder.build();
  if (built)
    responder.resolve(nullptr);
  else
    responder.reject(json::string(built.error().message()));
}

void handle_close_window(const std::shared_ptr<AppState>& state, const json::object& request,
                         const Responder& responder) {
  // An unknown label rejects with "window not found", the same text the Error category gives.
  const auto window = AppHandle(state).get_window(text_of(request, "label"));
  auto closed = window ? window->close()
                       : boost::system::result<void>(make_error_code(Error::window_not_found));
  if (closed)
    responder.resolve(nullptr);
  else
    responder.reject(json::string(closed.error().message()));
}

void handle_open_url(const std::shared_ptr<AppState>& state, const json::object& request,
                     const Responder& responder) {
  const auto url = text_of(request, "url");
  // The shell scope is checked before the system's default handler is launched.
  if (!state->context.shell_scope.allows(url)) {
    responder.reject(json::string("address not allowed by the shell scope"));
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    responder.reject(json::string(error->message));
    g_error_free(error);
    return;
  }
  responder.resolve(nullptr);
}

// Returns TRUE on every path, so WebKit treats each message as handled and waits for this reply.
// Malformed messages are answered with an error message at once; all later answers go through the
// responder.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* link = static_cast<BridgeLink*>(data);
  const auto& state = link->state;

  gchar* raw = jsc_value_to_string(message);
  boost::system::error_code ec;
  auto envelope = json::parse(raw, ec);
  g_free(raw);
  // The envelope must be a JSON object. Its "request" field is itself a JSON text, parsed a second
  // time below.
  if (ec || !envelope.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  const auto page_url = text_of(envelope.get_object(), "url");
  auto request = json::parse(text_of(envelope.get_object(), "request"), ec);
  if (ec || !request.is_object() || !request.get_object().contains("id")) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  const auto& fields = request.get_object();
  // An id that is not an integer becomes 0.
  const auto id = fields.at("id").is_int64() ? fields.at("id").get_int64() : 0;
  // The responder is made before the origin check, so even a refusal reaches the page with its own
  // id.
  auto responder = make_responder(state, reply, jsc_value_get_context(message), id);

  const auto& label = link->record->label;
  // The check uses the URL the page reported in its envelope together with this window's label.
  if (state->context.access.classify(page_url, label) == PageOrigin::refused) {
    responder.reject(json::string("this page may not use the page API"));
    return TRUE;
  }
  const auto kind = text_of(fields, "kind");
  if (kind == "invoke")
    handle_invoke(state, label, page_url, fields, responder);
  else if (kind == "create_window")
    handle_create_window(state, fields, responder);
  else if (kind == "close_window")
    handle_close_window(state, fields, responder);
  else if (kind == "open_url")
    handle_open_url(state, fields, responder);
  else
    responder.reject(json::string("unknown request " + kind));
  return TRUE;
}

void free_link(gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }

} // namespace

void connect_page_bridge(const std::shared_ptr<AppState>& state,
                         const std::shared_ptr<WindowRecord>& record,
                         WebKitUserContentManager* ucm) {
  // The signal detail is the handler's name, so only messages sent to bridge_handler reach
  // on_message.
  const std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
  // The connection owns its BridgeLink, and free_link deletes it when the handler is disconnected.
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_message), new BridgeLink{state, record},
                        free_link, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, bridge_handler,
                                                                         bridge_world);
}

} // namespace quav::desktop::detail
