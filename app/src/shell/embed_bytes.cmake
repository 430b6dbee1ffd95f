# Writes a C++ source with byte arrays: cmake -DOUTPUT=file.cpp -DHEADER=shell/embedded.hpp
#   -DKEYS="/a;/b" -DFILES="a.br;b.br" -DICON=logo.rgba -P embed_bytes.cmake
set(body "// Generated at build time; do not edit.\n#include \"${HEADER}\"\n\nnamespace quav::shell {\nnamespace {\n")

function(append_array name file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(body "${body}const std::uint8_t ${name}[] = {${hex}};\n" PARENT_SCOPE)
endfunction()

list(LENGTH KEYS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FILES ${i} file)
  append_array(asset_${i} ${file})
endforeach()
append_array(icon_pixels ${ICON})

set(body "${body}const desktop::AssetEntry asset_entries[] = {\n")
foreach(i RANGE ${last})
  list(GET KEYS ${i} key)
  set(body "${body}    {\"${key}\", asset_${i}},\n")
endforeach()
set(body "${body}};\n\n} // namespace\n\n")
set(body "${body}desktop::AssetTable embedded_assets() { return desktop::AssetTable(asset_entries); }\n\n")
set(body "${body}desktop::Icon embedded_icon() { return {256, 256, icon_pixels}; }\n\n")
set(body "${body}} // namespace quav::shell\n")
file(WRITE ${OUTPUT} "${body}")
