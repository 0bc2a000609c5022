# Writes the scene programs into one header as string constants, so the demo needs no files
# beside it. Called with OUTPUT (the header) and SOURCES (the .bksl files, '|'-separated); each
# file Name.bksl becomes kNameSource.
string(REPLACE "|" ";" sources "${SOURCES}")
set(text "// Generated from demo/scenes/*.bksl at build time; edit those files instead.\n#pragma once\n\nnamespace Corvane::Demo {\n")
foreach(source IN LISTS sources)
  get_filename_component(stem "${source}" NAME_WE)
  file(READ "${source}" body)
  string(FIND "${body}" ")bksl\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${source} contains the raw-string delimiter )bksl\"")
  endif()
  string(APPEND text "\ninline constexpr const char* k${stem}Source = R\"bksl(${body})bksl\";\n")
endforeach()
string(APPEND text "\n}\n")
file(WRITE "${OUTPUT}" "${text}")
