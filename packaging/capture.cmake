# Writes the standard output of `BIN FLAG` to OUT (gzip-compressed when GZIP is true).
# Run as `cmake -DBIN=... -DFLAG=... -DOUT=... [-DGZIP=ON] -P capture.cmake`.
#
# The generated man page and completion scripts come from the program itself, so they can never
# list a flag the binary does not have. A program that does not answer in time or fails fails the
# build instead of shipping an empty file.
foreach(var BIN FLAG OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "capture.cmake: ${var} is not set")
  endif()
endforeach()

# The help layout must not depend on the terminal of whoever runs the build.
unset(ENV{COLUMNS})
set(ENV{LC_ALL} C)

set(tmp "${OUT}.tmp")
execute_process(COMMAND "${BIN}" "${FLAG}"
                OUTPUT_FILE "${tmp}"
                ERROR_VARIABLE err
                RESULT_VARIABLE rc
                TIMEOUT 30)
if(NOT rc STREQUAL "0")
  file(REMOVE "${tmp}")
  message(FATAL_ERROR "${BIN} ${FLAG} failed (${rc}): ${err}")
endif()
file(SIZE "${tmp}" size)
if(size EQUAL 0)
  file(REMOVE "${tmp}")
  message(FATAL_ERROR "${BIN} ${FLAG} wrote nothing")
endif()

if(GZIP)
  # -n keeps name and time out of the header, so the package is reproducible.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  execute_process(COMMAND "${GZIP_PROGRAM}" -9nf "${tmp}" RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "gzip ${tmp} failed")
  endif()
  file(RENAME "${tmp}.gz" "${OUT}")
else()
  file(RENAME "${tmp}" "${OUT}")
endif()
