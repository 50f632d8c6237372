# Build speed. Most compile time goes into the same third-party templates
# (Asio's coroutines, the JSON library, GoogleTest) instantiated and compiled
# again in every file, and into debug information. So files are compiled a few
# at a time in one translation unit (a unity build), debug information is kept
# to line tables unless asked for, and the link uses lld where the machine has
# it. A precompiled header was measured too and lost: loading it cost more than
# the parsing it saved.

option(ZORNES_UNITY_BUILD "Compile the files of each target a few at a time in one translation unit" ON)
set(ZORNES_UNITY_BATCH_SIZE 6 CACHE STRING "Files per unity translation unit (0: one per target, as the test builds use)")
set(ZORNES_DEBUG_INFO "-g1" CACHE STRING "Debug information flag of RelWithDebInfo builds (-g for full)")

if(ZORNES_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZORNES_UNITY_BATCH_SIZE})
  # A .cpp included into a unity file counts as a header for this warning, which
  # then fires on every coroutine frame holding a file-local type.
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" "\\1${ZORNES_DEBUG_INFO}\\2" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" "\\1${ZORNES_DEBUG_INFO}\\2" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")
endif()

# The test build links its libraries as shared objects (BUILD_SHARED_LIBS=ON).
# With every library one unity object, a static link puts all of each library a
# test uses into that test: 57 sanitized test programs took 5.6 GB of disk and
# as many long links.
option(BUILD_SHARED_LIBS "Build the project's libraries as shared objects" OFF)
if(BUILD_SHARED_LIBS)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

find_program(ZORNES_LLD ld.lld)
if(ZORNES_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# A unity file of coroutine-heavy sources takes a few GB to compile: run no
# more compiles at once than memory holds.
cmake_host_system_information(RESULT total_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR compile_slots "${total_memory_mib} / 3072")
if(compile_slots LESS 1)
  set(compile_slots 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS compile=${compile_slots})
set(CMAKE_JOB_POOL_COMPILE compile)
