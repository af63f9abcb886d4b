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
