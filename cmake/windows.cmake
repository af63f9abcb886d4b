# What only the Windows cross-build needs.

# GoogleTest from the source that Debian's libgtest-dev ships.
set(vorn_googletest_source /usr/src/googletest)
if(VORN_BUILD_TESTS)
  if(NOT EXISTS ${vorn_googletest_source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source missing: install libgtest-dev")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Its own code is not held to our warning rules.
  add_subdirectory(${vorn_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own CMake names the targets GTest::gtest, GTest::gtest_main and GTest::gmock.
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -Wno-error)
  endforeach()
  set(GTest_DIR ${PROJECT_SOURCE_DIR}/cmake/windows-gtest CACHE PATH "" FORCE)
endif()

if(VORN_BUILD_TESTS)
  add_subdirectory(tests/windows/helpers)
endif()
