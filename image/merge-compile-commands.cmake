# SPDX-License-Identifier: Apache-2.0
# Adds the freestanding compiles to the compile_commands.json that CMake
# generated.
# usage: cmake -DDATABASE=<compile_commands.json> -DENTRIES=<entries> -P merge-compile-commands.cmake
# ENTRIES holds JSON objects separated by commas, without the brackets of an
# array. Adding them a second time changes nothing.
if(NOT DATABASE OR NOT ENTRIES)
  message(FATAL_ERROR "usage: cmake -DDATABASE=<compile_commands.json> -DENTRIES=<entries> -P merge-compile-commands.cmake")
endif()
file(READ ${DATABASE} database)
file(READ ${ENTRIES} entries)
string(STRIP "${entries}" entries)
if(entries STREQUAL "")
  return()
endif()
string(FIND "${database}" "${entries}" found)
if(NOT found EQUAL -1)
  return()
endif()
string(REGEX REPLACE "][ \t\r\n]*$" "" head "${database}")
string(STRIP "${head}" head)
if(head STREQUAL database OR NOT head MATCHES "^\\[")
  message(FATAL_ERROR "${DATABASE} is no JSON array")
endif()
if(head STREQUAL "[")
  set(merged "[\n${entries}\n]\n")
else()
  set(merged "${head},\n${entries}\n]\n")
endif()
string(JSON count ERROR_VARIABLE error LENGTH "${merged}")
if(error)
  message(FATAL_ERROR "merging ${ENTRIES} into ${DATABASE}: ${error}")
endif()
file(WRITE ${DATABASE} "${merged}")
