# Every source compiles once; a program is linked once per network profile. The profile is
# the one object file that differs between the two links (core/profile_<network>.cpp).
# A tree may link fewer (the sanitizer tree links the development network alone).
set(VORN_PROFILES mainnet local CACHE STRING "Network profiles every program is linked with")
foreach(profile IN LISTS VORN_PROFILES)
  add_library(vorn_profile_${profile} OBJECT ${PROJECT_SOURCE_DIR}/core/profile_${profile}.cpp)
  target_include_directories(vorn_profile_${profile} PUBLIC ${PROJECT_SOURCE_DIR})
endforeach()

# vorn_program(NAME SOURCES... LIBRARIES... [PROFILES ...]): the program's own sources compile
# into one object library; the executable NAME-<profile> links them with that profile and
# lands as build/<profile>/bin/NAME.
function(vorn_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;PROFILES")
  if(NOT arg_PROFILES)
    set(arg_PROFILES ${VORN_PROFILES})
  endif()
  add_library(${name}-objects OBJECT ${arg_SOURCES})
  target_link_libraries(${name}-objects PUBLIC ${arg_LIBRARIES})
  foreach(profile IN LISTS arg_PROFILES)
    add_executable(${name}-${profile})
    target_link_libraries(${name}-${profile} PRIVATE ${name}-objects ${arg_LIBRARIES}
      vorn_profile_${profile})
    set_target_properties(${name}-${profile} PROPERTIES OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${profile}/bin)
  endforeach()
endfunction()

# vorn_sources(OUT FOLDERS folder... [SUFFIX text] [EXCLUDE regex...]): the .cpp files directly
# in the folders (relative to the project root) whose names end in SUFFIX (default ".cpp"), a
# program's main.cpp left out, less those matching an EXCLUDE pattern. Every source list of the
# tree, libraries and tests alike, is gathered this one way.
function(vorn_sources out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUFFIX" "FOLDERS;EXCLUDE")
  if(NOT arg_SUFFIX)
    set(arg_SUFFIX ".cpp")
  endif()
  set(sources)
  foreach(folder IN LISTS arg_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*${arg_SUFFIX})
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(pattern IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# vorn_library(NAME FOLDERS folder... [EXCLUDE regex...] LIBRARIES library...): a static library
# of the folders' sources as vorn_sources gathers them.
function(vorn_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS;EXCLUDE;LIBRARIES")
  vorn_sources(sources FOLDERS ${arg_FOLDERS} EXCLUDE ${arg_EXCLUDE})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LIBRARIES})
endfunction()
