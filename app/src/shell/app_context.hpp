#pragma once
// The compiled-in application settings.

#include "desktop/context.hpp"

#include <string_view>

namespace quav::shell {

inline constexpr std::string_view package_name = "quav-proxy";
inline constexpr std::string_view bundle_identifier = "com.zelkor.quav-porxy";
inline constexpr std::string_view main_window_title = "쿠델 연계 프로그램";
// The host of the proxy's own pages (http://localhost:<port>), which may use the page API.
inline constexpr std::string_view proxy_page_domain = "localhost";
inline constexpr std::string_view shell_open_pattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

using AppContext = desktop::AppContext;

// `version` is the program's, set by its build.
AppContext make_app_context(std::string_view version);

} // namespace quav::shell
