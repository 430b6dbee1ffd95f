# Every third-party library, found once; targets link the imported names below.
find_package(Threads REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED COMPONENTS json url system)
find_package(OpenSSL 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# Through gmodule, WebKit's flags ask the program to export every symbol it defines, for code
# that looks symbols up in the program itself; none does here, and the table of several thousand
# C++ names cost about 1.5 MiB and the dynamic linker's time at every start.
get_target_property(webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
list(REMOVE_ITEM webkit_link_options "-Wl,--export-dynamic")
set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${webkit_link_options}")
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
find_program(BROTLI_PROGRAM brotli REQUIRED)

# Boost.Asio/Beast settings shared by every target.
add_library(quav_boost INTERFACE)
target_link_libraries(quav_boost INTERFACE Boost::headers Boost::json Boost::url Boost::system
                      OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_compile_definitions(quav_boost INTERFACE BOOST_ASIO_NO_DEPRECATED
  # Handlers, coroutine frames and cancellation handlers of a request reuse freed blocks of their
  # thread instead of going back to malloc (two blocks per kind by default).
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)
