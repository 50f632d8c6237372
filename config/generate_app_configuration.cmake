# Turns config/app.json into a C++ header of constants, so the built-in
# configuration cannot change after the build.
# cmake -DINPUT=app.json -DOUTPUT=header.hpp -DUPDATE_HOST=host -DUPDATER_PUBKEY=key -P this-file
cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" json)

function(quote out value)
  string(FIND "${value}" ")zcfg\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "configuration text cannot hold )zcfg\"")
  endif()
  set(${out} "R\"zcfg(${value})zcfg\"" PARENT_SCOPE)
endfunction()

function(json_get out)
  string(JSON value ERROR_VARIABLE err GET "${json}" ${ARGN})
  if(err)
    message(FATAL_ERROR "config/app.json: ${err}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(cpp_bool out value)
  if(value)
    set(${out} "true" PARENT_SCOPE)
  else()
    set(${out} "false" PARENT_SCOPE)
  endif()
endfunction()

# A JSON array of texts at the given path, as the body of a std::array initialiser.
function(text_array out count_out)
  string(JSON n ERROR_VARIABLE err LENGTH "${json}" ${ARGN})
  if(err)
    message(FATAL_ERROR "config/app.json: ${err}")
  endif()
  set(items "")
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      json_get(v ${ARGN} ${i})
      quote(q "${v}")
      string(APPEND items "    ${q},\n")
    endforeach()
  endif()
  set(${out} "${items}" PARENT_SCOPE)
  set(${count_out} ${n} PARENT_SCOPE)
endfunction()

json_get(product_name productName)
json_get(version version)
json_get(identifier identifier)
json_get(manifest_path updater manifestPath)

if(NOT UPDATER_PUBKEY STREQUAL "")
  string(LENGTH "${UPDATER_PUBKEY}" key_length)
  if(NOT key_length EQUAL 152)
    message(FATAL_ERROR "ZORNES_UPDATER_PUBKEY must be the 152-character Base64 text of a minisign public key file")
  endif()
endif()

set(endpoint_items "")
set(endpoint_count 0)
if(NOT UPDATE_HOST STREQUAL "")
  quote(q "https://${UPDATE_HOST}${manifest_path}")
  set(endpoint_items "    ${q},\n")
  set(endpoint_count 1)
endif()

# Windows, in their order.
string(JSON window_count LENGTH "${json}" windows)
math(EXPR last_window "${window_count} - 1")
set(window_items "")
foreach(i RANGE ${last_window})
  set(fields "")
  foreach(key label url title)
    json_get(v windows ${i} ${key})
    quote(q "${v}")
    string(APPEND fields "${q}, ")
  endforeach()
  foreach(key width height minWidth minHeight)
    json_get(v windows ${i} ${key})
    string(APPEND fields "${v}, ")
  endforeach()
  foreach(key center resizable decorations visible maximizable minimizable closable focus dragDropEnabled shadow
              fullscreen maximized transparent alwaysOnTop skipTaskbar)
    json_get(v windows ${i} ${key})
    cpp_bool(b "${v}")
    string(APPEND fields "${b}, ")
  endforeach()
  string(APPEND window_items "    WindowSettings{${fields}},\n")
endforeach()

# Permitted operations as "facility|operation".
set(operation_items "")
set(operation_count 0)
string(JSON facility_count LENGTH "${json}" permissions operations)
math(EXPR last_facility "${facility_count} - 1")
foreach(i RANGE ${last_facility})
  string(JSON facility MEMBER "${json}" permissions operations ${i})
  string(JSON op_count LENGTH "${json}" permissions operations ${facility})
  math(EXPR last_op "${op_count} - 1")
  foreach(j RANGE ${last_op})
    json_get(op permissions operations ${facility} ${j})
    quote(q "${facility}|${op}")
    string(APPEND operation_items "    ${q},\n")
    math(EXPR operation_count "${operation_count} + 1")
  endforeach()
endforeach()

text_array(window_label_items window_label_count permissions windows)
text_array(fs_items fs_count permissions scopes fs)
text_array(http_items http_count permissions scopes http)
text_array(shell_items shell_count permissions scopes shell)

quote(q_name "${product_name}")
quote(q_version "${version}")
quote(q_identifier "${identifier}")
quote(q_pubkey "${UPDATER_PUBKEY}")

set(header "#pragma once
// Generated at build time from config/app.json and the build settings; not edited by hand.

#include \"app_config/window_settings.hpp\"

#include <array>
#include <string_view>

namespace zornes::app_config::generated {

inline constexpr std::string_view PRODUCT_NAME = ${q_name};
inline constexpr std::string_view VERSION = ${q_version};
inline constexpr std::string_view IDENTIFIER = ${q_identifier};

inline constexpr std::array<WindowSettings, ${window_count}> WINDOWS = {
${window_items}};

inline constexpr std::array<std::string_view, ${endpoint_count}> UPDATER_ENDPOINTS = {
${endpoint_items}};
inline constexpr std::string_view UPDATER_PUBKEY = ${q_pubkey};

inline constexpr std::array<std::string_view, ${window_label_count}> PERMITTED_WINDOWS = {
${window_label_items}};
inline constexpr std::array<std::string_view, ${operation_count}> PERMITTED_OPERATIONS = {
${operation_items}};
inline constexpr std::array<std::string_view, ${fs_count}> FS_SCOPES = {
${fs_items}};
inline constexpr std::array<std::string_view, ${http_count}> HTTP_SCOPES = {
${http_items}};
inline constexpr std::array<std::string_view, ${shell_count}> SHELL_SCOPES = {
${shell_items}};

} // namespace zornes::app_config::generated
")

# Rewrite only on change, so dependants do not rebuild needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${header}")
