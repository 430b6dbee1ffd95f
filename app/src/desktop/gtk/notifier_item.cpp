// The tray as a StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus, registered
// with the desktop's StatusNotifierWatcher whenever one runs.
#include "desktop/gtk/log.hpp"
#include "desktop/gtk/tray_state.hpp"

#include <unistd.h>

#include <array>
#include <vector>

namespace quav::desktop::detail {
namespace {

// Path where the item object is exported. The watcher is sent the bus name, not this path.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* item_interface_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// Per watcher, at most five registration attempts, 500 ms apart. forget_watcher resets the count
// whenever the watcher changes.
constexpr unsigned max_registrations = 5;
constexpr guint registration_pause_ms = 500;

// Hosts pick the size nearest to their panel's.
constexpr std::array pixmap_sizes{16, 22, 24, 32, 48, 64};

using Owner = std::shared_ptr<AppState>;

// Pairs the state with the watcher generation current when an asynchronous call or timer was
// started. A reply whose generation has since moved on belongs to a watcher that vanished or was
// replaced, and is ignored.
struct Reply {
  Owner state;
  unsigned generation;
};

// Each GDBus registration gets its own heap-allocated shared_ptr, so the state lives as long as
// that registration. free_owner drops it when GDBus releases the user data.
Owner& owner_of(gpointer data) { return *static_cast<Owner*>(data); }

void free_owner(gpointer data) { delete static_cast<Owner*>(data); }

// IconPixmap: ARGB32 in network byte order, rows top to bottom.
GVariant* make_pixmaps(const Icon& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // Every size is scaled from the one full pixbuf. An empty icon gives null here and an empty
  // pixmap array.
  GdkPixbuf* full = pixbuf_from_icon(icon);
  for (const int size : pixmap_sizes) {
    if (!full)
      break;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guint8* pixels = gdk_pixbuf_read_pixels(scaled);
    std::vector<guint8> argb;
    argb.reserve(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // The scaled pixbuf keeps pixbuf_from_icon's four RGBA bytes per pixel. Reordering them to
        // A,R,G,B gives ARGB32 in network byte order: bytes 10 20 30 FF become FF 10 20 30.
        const guint8* p = pixels + y * stride + x * 4;
        argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
      }
    }
    g_object_unref(scaled);
    // g_variant_new_fixed_array copies the bytes, so argb may go out of scope after this call.
    g_variant_builder_add(
        &builder, "(ii@ay)", size, size,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  if (full)
    g_object_unref(full);
  // Sinking the floating reference leaves this variant owned by the notifier. get_property hands
  // each reader its own extra reference.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

const std::string& item_title(const AppState& state) {
  // An empty configured title falls back to the package name.
  return state.tray_config->title.empty() ? state.context.package.name : state.tray_config->title;
}

// GDBus calls this for every property read. IconName is empty, so hosts draw from IconPixmap, and
// Menu points at the DBusMenu object served under notifier_menu_path.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError**, gpointer data) {
  const auto& state = *owner_of(data);
  const std::string_view property = name;
  if (property == "Category")
    return g_variant_new_string("ApplicationStatus");
  if (property == "Id")
    return g_variant_new_string(state.context.package.name.c_str());
  if (property == "Title")
    return g_variant_new_string(item_title(state).c_str());
  if (property == "Status")
    return g_variant_new_string("Active");
  if (property == "WindowId")
    return g_variant_new_int32(0);
  if (property == "IconName")
    return g_variant_new_string("");
  if (property == "IconPixmap")
    return g_variant_ref(state.tray->notifier.pixmaps);
  // The tooltip carries no icon name and no pixmaps, only the title as its heading.
  if (property == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         item_title(state).c_str(), "");
  if (property == "ItemIsMenu")
    return g_variant_new_boolean(FALSE);
  if (property == "Menu")
    return g_variant_new_object_path(notifier_menu_path);
  return nullptr;
}

// Every method gets an empty reply. Only Activate becomes a tray event; ContextMenu,
// SecondaryActivate and Scroll are acknowledged and otherwise ignored.
void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  // A primary click: hosts have no double click, so the icon's activation stands in for it.
  if (std::string_view(method) == "Activate")
    deliver_tray_event(owner_of(data), Activate{});
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// No set_property handler, so every property is read-only over the bus.
constexpr GDBusInterfaceVTable item_vtable{call_method, get_property, nullptr, {}};

void on_host_state(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the Reply allocated in ask_host_state, freeing it on every path.
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  auto& notifier = reply->state->tray->notifier;
  if (reply->generation != notifier.watcher_generation) {
    if (answer)
      g_variant_unref(answer);
    return;
  }
  // A watcher that does not tell is taken to have its host: most live in the host's process.
  notifier.host_present = true;
  // Only a boolean answer replaces the assumed true. A failed call or a value of another type
  // leaves it as it is.
  if (answer) {
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      notifier.host_present = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(answer);
  }
  // host_present has now changed, so the tray back end is chosen again.
  choose_tray_back_end(reply->state);
}

// Reads the watcher's IsStatusNotifierHostRegistered property, tagging the call with the current
// watcher generation.
void ask_host_state(const Owner& state) {
  auto& notifier = state->tray->notifier;
  g_dbus_connection_call(notifier.bus, watcher_name, watcher_path,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_host_state,
                         new Reply{state, notifier.watcher_generation});
}

void register_with_watcher(const Owner& state);

// Timer callback for a retry. It re-registers only if the watcher is still the one that failed;
// register_with_watcher itself declines when the name is not owned or a call is already in flight.
gboolean retry_registration(gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  if (reply->generation == reply->state->tray->notifier.watcher_generation)
    register_with_watcher(reply->state);
  return G_SOURCE_REMOVE;
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto& notifier = reply->state->tray->notifier;
  // A stale reply must not clear the flag that belongs to a newer watcher's call still in flight.
  if (reply->generation == notifier.watcher_generation)
    notifier.registering = false;
  if (!answer) {
    desktop_logger()->debug("tray item not registered: {}", error->message);
    g_error_free(error);
    if (reply->generation != notifier.watcher_generation)
      return;
    // After a failure the back end is chosen again at once, then a retry is scheduled. The
    // released Reply passes to the timer. The count reaches 1 to 4 on the first four failures,
    // each followed by a retry; the fifth failure reaches 5 and stops, so at most five attempts
    // are made.
    choose_tray_back_end(reply->state);
    // A watcher that has just taken its name may not serve its object yet.
    if (++notifier.failed_registrations < max_registrations)
      g_timeout_add(registration_pause_ms, retry_registration, reply.release());
    return;
  }
  g_variant_unref(answer);
  if (reply->generation != notifier.watcher_generation)
    return;
  // Registration alone does not show the item; notifier_item_shown also needs a host, so the host
  // state is asked next.
  notifier.registered = true;
  ask_host_state(reply->state);
}

// Needs both the owned bus name and a present watcher, whichever arrived last. The registering
// flag keeps the several callers here from starting two calls to the same watcher.
void register_with_watcher(const Owner& state) {
  auto& notifier = state->tray->notifier;
  if (!notifier.name_owned || !notifier.watcher_present || notifier.registered ||
      notifier.registering)
    return;
  notifier.registering = true;
  g_dbus_connection_call(
      notifier.bus, watcher_name, watcher_path, watcher_interface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", notifier.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      on_registered, new Reply{state, notifier.watcher_generation});
}

// Registration waits for the name, because the watcher is given the bus name.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  const auto& state = owner_of(data);
  state->tray->notifier.name_owned = true;
  register_with_watcher(state);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  owner_of(data)->tray->notifier.name_owned = false;
}

// A new watcher, or none: whatever was registered with the last one is gone.
void forget_watcher(NotifierItem& notifier, bool present) {
  // Bumping the generation invalidates every outstanding Reply and pending retry for the old
  // watcher.
  ++notifier.watcher_generation;
  notifier.watcher_present = present;
  notifier.registering = false;
  notifier.registered = false;
  notifier.host_present = false;
  notifier.failed_registrations = 0;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  const auto& state = owner_of(data);
  forget_watcher(state->tray->notifier, true);
  register_with_watcher(state);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  const auto& state = owner_of(data);
  forget_watcher(state->tray->notifier, false);
  choose_tray_back_end(state);
}

// A newly registered host triggers a fresh host check. If the item is not registered, it triggers
// another attempt even after the retries ran out, since register_with_watcher does not consult
// failed_registrations.
void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer data) {
  const auto& state = owner_of(data);
  if (state->tray->notifier.registered)
    ask_host_state(state);
  else
    register_with_watcher(state);
}

} // namespace

// Without a session bus the function returns here, and the item is never exported or registered.
void start_notifier_item(const std::shared_ptr<AppState>& state) {
  auto& notifier = state->tray->notifier;
  // The connection the single-instance plug-in made, when it made one; never an auto-launched bus.
  notifier.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!notifier.bus)
    return;
  // The pixmaps and menu are built before the object is exported, so the first property read
  // already finds them.
  notifier.pixmaps = make_pixmaps(state->context.tray_icon);
  notifier.menu_server = create_notifier_menu(state);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_interface_xml, nullptr);
  // The XML declares a single interface, so interfaces[0] is the StatusNotifierItem one.
  g_dbus_connection_register_object(notifier.bus, item_path, node->interfaces[0], &item_vtable,
                                    new Owner(state), free_owner, nullptr);
  g_dbus_node_info_unref(node);

  // One name per process, e.g. pid 4242 gives org.kde.StatusNotifierItem-4242-1.
  notifier.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  g_bus_own_name_on_connection(notifier.bus, notifier.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name_acquired, on_name_lost, new Owner(state), free_owner);
  // Each of these registrations holds its own Owner, so the state lives as long as any of them
  // remains.
  g_dbus_connection_signal_subscribe(
      notifier.bus, watcher_name, watcher_interface, "StatusNotifierHostRegistered", watcher_path,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, new Owner(state), free_owner);
  g_bus_watch_name_on_connection(notifier.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 on_watcher_appeared, on_watcher_vanished, new Owner(state),
                                 free_owner);
}

// True only while the current watcher accepted the registration and a host was reported, or
// assumed, present.
bool notifier_item_shown(const TrayState& tray) {
  return tray.notifier.registered && tray.notifier.host_present;
}

} // namespace quav::desktop::detail
