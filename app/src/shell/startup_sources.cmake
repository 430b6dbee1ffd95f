# Start-up: logging, the tray menu and events, the setup hook, the second-instance callback,
# the compiled-in settings and the embedded pages.
target_sources(quav_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/second_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_menu.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/package_version.cpp PROPERTIES
  COMPILE_DEFINITIONS QUAV_VERSION="${QUAV_VERSION}")

# The pages are compressed and the logo turned into raw pixels at build time.
find_program(CONVERT_PROGRAM convert REQUIRED)
set(quav_pages_dir ${PROJECT_SOURCE_DIR}/src)
set(quav_page_keys /index.html /main.js /styles.css /popup.html /assets/logo.png)
set(quav_embed_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
set(quav_compressed)
foreach(key IN LISTS quav_page_keys)
  string(MAKE_C_IDENTIFIER ${key} name)
  set(out ${quav_embed_dir}/${name}.br)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quav_embed_dir}
    COMMAND ${BROTLI_PROGRAM} -f -q 11 -o ${out} ${quav_pages_dir}${key}
    DEPENDS ${quav_pages_dir}${key}
    VERBATIM)
  list(APPEND quav_compressed ${out})
endforeach()
set(quav_icon_rgba ${quav_embed_dir}/logo.rgba)
add_custom_command(OUTPUT ${quav_icon_rgba}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${quav_embed_dir}
  COMMAND ${CONVERT_PROGRAM} ${quav_pages_dir}/assets/logo.png -background none -resize 256x256!
          -depth 8 RGBA:${quav_icon_rgba}
  DEPENDS ${quav_pages_dir}/assets/logo.png
  VERBATIM)
add_custom_command(OUTPUT ${quav_embed_dir}/embedded.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${quav_embed_dir}/embedded.cpp -DHEADER=shell/embedded.hpp
          "-DKEYS=${quav_page_keys}" "-DFILES=${quav_compressed}" -DICON=${quav_icon_rgba}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake
  DEPENDS ${quav_compressed} ${quav_icon_rgba} ${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake
  VERBATIM)
target_sources(quav_shell PRIVATE ${quav_embed_dir}/embedded.cpp)
