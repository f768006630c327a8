# Each layer's headers are reachable only through the layer's own include root: a directory in the
# build tree that holds one link, under the folder's path in the repository, to the layer's folder
# and nothing else. A target sees the roots of what it links and no others, so a file that includes
# a header of a layer its target does not depend on fails to compile ("No such file"). The
# repository root itself is never an include directory.

# vastrel_include_root(<target> <dir> [INTERFACE] [HEADERS_ONLY])
# Makes <dir> (a folder of the repository) reachable to <target> and to whatever links it, as
# "<path of dir>/<header>". With HEADERS_ONLY the root holds a folder of links to the headers at
# the top of <dir> instead of a link to <dir> itself, so that its subfolders stay out of reach.
function(vastrel_include_root target dir)
  cmake_parse_arguments(ARG "INTERFACE;HEADERS_ONLY" "" "" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(ARG_HEADERS_ONLY)
    # A link left from a build tree that linked the whole folder, or to a header that has moved,
    # must not stay reachable.
    if(IS_SYMLINK ${root}/${rel})
      file(REMOVE ${root}/${rel})
    endif()
    file(MAKE_DIRECTORY ${root}/${rel})
    file(GLOB entries LIST_DIRECTORIES true ${root}/${rel}/*)
    foreach(entry IN LISTS entries)
      if(IS_SYMLINK ${entry})
        file(REMOVE ${entry})
      endif()
    endforeach()
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${root}/${rel}/${name} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${dir} ${root}/${rel} SYMBOLIC)
  endif()
  if(ARG_INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# vastrel_layer(<target> DEPS <targets...> [INTERNAL <subdir>])
# A static library made of every .cpp file in the calling directory, whose headers only the targets
# that link it can include. A directory that has no sources yet still yields a target, so that the
# layers above it can link against it. The layer and its layer dependencies are recorded for the
# layer check (tests/layers).
#
# INTERNAL: the layer's own workings live in <subdir> (its .cpp files are part of the library).
# The layer's include root then holds only its top-level headers, its public face; the headers of
# <subdir> are reachable through the INTERFACE target <target>_internal alone, which the layer
# links PRIVATE so that nothing above it sees them. A test or benchmark of the layer's workings
# links <target>_internal explicitly.
function(vastrel_layer target)
  cmake_parse_arguments(ARG "" "INTERNAL" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_INTERNAL)
    file(GLOB internal_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_INTERNAL}/*.cpp)
    list(APPEND srcs ${internal_srcs})
  endif()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// empty layer\n")
    set(srcs ${stub})
  endif()
  add_library(${target} STATIC ${srcs})
  if(ARG_INTERNAL)
    vastrel_include_root(${target} ${CMAKE_CURRENT_SOURCE_DIR} HEADERS_ONLY)
    add_library(${target}_internal INTERFACE)
    vastrel_include_root(${target}_internal ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_INTERNAL} INTERFACE)
    target_link_libraries(${target} PRIVATE ${target}_internal)
  else()
    vastrel_include_root(${target} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VASTREL_LAYERS ${target})
  set_property(GLOBAL PROPERTY VASTREL_LAYER_DIR_${target} ${CMAKE_CURRENT_SOURCE_DIR})
  set(layer_deps)
  get_property(layers GLOBAL PROPERTY VASTREL_LAYERS)
  foreach(dep IN LISTS ARG_DEPS)
    if(dep IN_LIST layers)
      list(APPEND layer_deps ${dep})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VASTREL_LAYER_DEPS_${target} ${layer_deps})
endfunction()

# vastrel_unit_tests(<name> DEPS <targets...>)
# One GoogleTest executable of every *_test.cpp file in the calling directory. The tests reach the
# headers of the targets in DEPS (and of what those link) only.
function(vastrel_unit_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
