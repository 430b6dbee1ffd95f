/*
 * Carries work onto the GTK main loop. post_to_gtk moves a std::function onto the heap and hands
 * it to an idle source; run_once calls it, and delete_work frees it when GLib drops the source.
 * AppState's locked window lookup and the icon-to-pixbuf conversion also live here.
 */
#include "desktop/gtk/app_state.hpp"

namespace quav::desktop::detail {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source after one call makes each posted closure run exactly once.
  return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

bool on_gtk_thread(const AppState& state) { return std::this_thread::get_id() == state.gtk_thread; }

bool post_to_gtk(AppState& state, std::function<void()> work) {
  // Work posted before gtk_init or after gtk_main returns is refused here rather than left on a
  // loop that will not run it.
  if (!state.gtk_alive)
    return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                  delete_work);
  return true;
}

bool run_on_gtk(AppState& state, std::function<void()> work) {
  // Off the GTK thread the work runs later and the caller does not wait. On it, the work runs
  // before this returns.
  if (!on_gtk_thread(state))
    return post_to_gtk(state, std::move(work));
  work();
  return true;
}

std::shared_ptr<WindowRecord> AppState::find_window(std::string_view label) {
  std::lock_guard lock(mutex);
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (icon.rgba.empty())
    return nullptr;
  // g_bytes_new_static does not copy, so the pixbuf reads the Icon's rgba buffer directly. That
  // buffer must stay alive and unchanged while the pixbuf lives.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  // The rows are packed RGBA at four bytes per pixel, so a 32-pixel-wide icon has a row stride of
  // 128.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

} // namespace quav::desktop::detail
