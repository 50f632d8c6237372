# The page compiled into the executable: `node scripts/build-page.mjs <dir>`
# builds it, a resource list is made from the output folder, and
# glib-compile-resources turns it into C source whose files are stored
# compressed and decompressed when looked up.
#
# Included: defines zornes_embed_page(<target>), zornes_embed_controller(<target>)
# and zornes_compile_resources().
# Run with -P: writes the resource list (-DDIR, -DOUTPUT, -DPREFIX).

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
  foreach(file IN LISTS files)
    string(REPLACE "&" "&amp;" escaped "${file}")
    string(REPLACE "<" "&lt;" escaped "${escaped}")
    string(REPLACE ">" "&gt;" escaped "${escaped}")
    string(APPEND xml "    <file compressed=\"true\">${escaped}</file>\n")
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL xml)
      return()
    endif()
  endif()
  file(WRITE "${OUTPUT}" "${xml}")
  return()
endif()

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)
set(ZORNES_PAGE_CMAKE ${CMAKE_CURRENT_LIST_FILE})
set(ZORNES_UI_RESOURCE_PREFIX /com/zornes/kestrivel/taveo/ui)
set(ZORNES_CONTROLLER_RESOURCE_PREFIX /com/zornes/kestrivel/taveo/controller)

# Compiles every file under <dir> into <c_file> (C name <c_name>) after the
# commands in PRE run; DEPENDS lists what makes it stale. PREFIX defaults to
# the user interface's.
function(zornes_compile_resources c_file dir c_name)
  cmake_parse_arguments(ARG "" "PREFIX" "PRE;DEPENDS" ${ARGN})
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ${ZORNES_UI_RESOURCE_PREFIX})
  endif()
  set(xml ${c_file}.gresource.xml)
  add_custom_command(
    OUTPUT ${c_file}
    ${ARG_PRE}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUTPUT=${xml} -DPREFIX=${ARG_PREFIX} -P ${ZORNES_PAGE_CMAKE}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${dir} --generate-source --c-name ${c_name} --target=${c_file} ${xml}
    DEPENDS ${ARG_DEPENDS} ${ZORNES_PAGE_CMAKE}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Embedding ${dir}"
    VERBATIM)
  # Plain C: the C++ precompiled headers of the targets it joins do not apply.
  set_source_files_properties(${c_file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON GENERATED ON
    COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()

# Builds the page and links it into <target> as the resource `zornes_ui`.
function(zornes_embed_page target)
  set(out ${CMAKE_BINARY_DIR}/page/dist)
  set(c_file ${CMAKE_BINARY_DIR}/page/zornes_ui_resources.c)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/* ${CMAKE_SOURCE_DIR}/pages/*)
  zornes_compile_resources(${c_file} ${out} zornes_ui
    PRE COMMAND ${NODE_EXECUTABLE} scripts/build-page.mjs ${out}
    DEPENDS ${page_sources} ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json
            ${CMAKE_SOURCE_DIR}/scripts/build-page.mjs)
  target_sources(${target} PRIVATE ${c_file})
  target_link_libraries(${target} PRIVATE PkgConfig::GLIB)
endfunction()

# Builds the phone controller page (one self-contained controller.html) and
# links it into <target> as the resource `zornes_controller`, apart from the
# page the windows load.
function(zornes_embed_controller target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_controller)
  set(c_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_controller_resources.c)
  file(GLOB controller_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/controller/*)
  zornes_compile_resources(${c_file} ${out} zornes_controller PREFIX ${ZORNES_CONTROLLER_RESOURCE_PREFIX}
    PRE COMMAND ${NODE_EXECUTABLE} scripts/build-controller.mjs ${out}
    DEPENDS ${controller_sources} ${CMAKE_SOURCE_DIR}/package-lock.json
            ${CMAKE_SOURCE_DIR}/scripts/build-controller.mjs ${CMAKE_SOURCE_DIR}/scripts/build-page.mjs)
  target_sources(${target} PRIVATE ${c_file})
  target_link_libraries(${target} PRIVATE PkgConfig::GLIB)
  set(${target}_CONTROLLER_FILE ${out}/controller.html PARENT_SCOPE)
endfunction()
