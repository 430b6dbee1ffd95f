/*
 * Checks the settings that make_app_context builds into the application: package name and version,
 * the single fixed main window, the shell and remote-access rules, and the embedded pages and
 * icons. The pages are compared with the source files under QUAV_PAGES_DIR, and the icons with the
 * logo's pixels, so a stale build is detected.
 */
#include "shell/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quav::shell {
namespace {

// Reads the whole file in binary mode; a missing file gives an empty string.
std::string read_file(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

TEST(AppContext, CompiledInSettings) {
  const auto context = make_app_context(QUAV_VERSION);
  EXPECT_EQ(context.package.name, "quav-proxy");
  EXPECT_EQ(context.package.version, QUAV_VERSION);
  EXPECT_EQ(context.identifier, "com.zelkor.quav-porxy");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(std::get<desktop::AppPage>(main.url).path, "index.html");
  EXPECT_EQ(main.title, "쿠델 연계 프로그램");
  EXPECT_EQ(main.width, 320);
  EXPECT_EQ(main.height, 460);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(context.global_page_object);
  EXPECT_TRUE(context.window_creation_from_pages);
  // The shell scope admits an https URL but not a local program path.
  EXPECT_TRUE(context.shell_scope.allows("https://example.com/x"));
  EXPECT_FALSE(context.shell_scope.allows("/bin/sh"));
  // No remote page before the setup hook knows the proxy's port; then its origin only.
  EXPECT_FALSE(context.access.allows_command("http://localhost:26104/", "popup2", "get_url"));
  // A copy is taken so that the port can be set as the setup hook would. The single remote domain
  // must then admit popup2 only, and only on that exact port.
  auto access = context.access;
  ASSERT_EQ(access.remote_domains.size(), 1u);
  access.remote_domains[0].port = 26104;
  EXPECT_TRUE(access.allows_command("http://localhost:26104/", "popup2", "get_url"));
  EXPECT_FALSE(access.allows_command("http://localhost:26104/", "main", "get_url"));
  EXPECT_FALSE(access.allows_command("http://localhost:26105/", "popup2", "get_url"));
}

TEST(AppContext, EmbeddedPagesAreTheSourceFiles) {
  const auto assets = make_app_context(QUAV_VERSION).assets;
  for (const std::string key :
       {"/index.html", "/main.js", "/styles.css", "/popup.html", "/assets/logo.png"}) {
    const auto compressed = assets.get(key);
    ASSERT_TRUE(compressed) << key;
    // Assets are stored Brotli-compressed and must decompress to exactly the source bytes.
    EXPECT_EQ(desktop::decompress_brotli(*compressed), read_file(QUAV_PAGES_DIR + key)) << key;
  }
  // Exactly five entries, so no asset exists beyond the ones checked above.
  EXPECT_EQ(assets.entries().size(), 5u);
}

TEST(AppContext, IconsAreTheLogoPixelForPixel) {
  const auto context = make_app_context(QUAV_VERSION);
  GError* error = nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new_from_file(QUAV_PAGES_DIR "/assets/logo.png", &error);
  ASSERT_TRUE(logo) << error->message;
  ASSERT_EQ(gdk_pixbuf_get_n_channels(logo), 4);
  // A rowstride of 256 × 4 means there is no row padding, so the pixel buffer is one contiguous
  // RGBA block that can be compared directly.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(logo), 256 * 4);
  const auto* pixels = gdk_pixbuf_read_pixels(logo);
  for (const auto& icon : {context.window_icon, context.tray_icon}) {
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    // 256 × 256 × 4 = 262144 bytes of RGBA.
    ASSERT_EQ(icon.rgba.size(), 262144u);
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), pixels));
  }
  g_object_unref(logo);
}

} // namespace
} // namespace quav::shell
