# Formats, or checks the format of, every C and C++ file git tracks, by the repository's
# .clang-format: cmake -DMODE=fix|check -DCLANG_FORMAT=path -DSOURCE_DIR=dir -P RunClangFormat.cmake
# Files git does not track (build trees, generated sources) are left alone.
cmake_minimum_required(VERSION 3.25)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format was not found: install it (scripts/install-deps) and configure again")
endif()
find_program(GIT_PROGRAM git REQUIRED)
execute_process(COMMAND ${GIT_PROGRAM} ls-files -- *.c *.h *.cpp *.hpp
                WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "git could not list the sources of ${SOURCE_DIR}")
endif()
string(REPLACE "\n" ";" files "${files}")

if(MODE STREQUAL "fix")
  set(options -i)
elseif(MODE STREQUAL "check")
  set(options --dry-run -Werror)
else()
  message(FATAL_ERROR "MODE must be fix or check")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --style=file ${options} ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE formatted)
if(NOT formatted EQUAL 0)
  if(MODE STREQUAL "check")
    message(FATAL_ERROR "these files differ from .clang-format; `cmake --build <dir> --target format` fixes them")
  endif()
  message(FATAL_ERROR "clang-format failed")
endif()
