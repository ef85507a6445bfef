# Writes a C++ header holding the bytes of a file exactly, as a constexpr std::string_view.
# Run as: cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<constant> -DNAMESPACE=<ns> -P embed.cmake
#
# The bytes are written as character literals ('\x0a',) rather than a raw string, so no content of
# the file can end the literal early and no byte (line ends, trailing white space, a missing final
# line feed) is changed on the way.

foreach(var INPUT OUTPUT NAME NAMESPACE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  # C++ has no empty array; an empty file is more likely a mistake than an intent.
  message(FATAL_ERROR "embed.cmake: ${INPUT} is empty")
endif()
math(EXPR size "${digits} / 2")

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'[^']+'," 12 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
string(STRIP "${bytes}" bytes)

get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}" "// Generated at build time from ${source} (${size} bytes); edit that file instead.
#pragma once

#include <string_view>

namespace ${NAMESPACE} {

inline constexpr char ${NAME}Bytes[] = {
    ${bytes}
};
inline constexpr std::string_view ${NAME}{${NAME}Bytes, sizeof(${NAME}Bytes)};

}  // namespace ${NAMESPACE}
")
