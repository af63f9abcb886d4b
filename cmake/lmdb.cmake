# LMDB, the embedded database of the validated chain state. Linux builds use Debian's
# liblmdb-dev; the Windows cross-build uses a static library the bootstrap script builds
# with the cross compiler from Debian's own lmdb source package and caches outside the
# checkout, as it does for OpenSSL.
if(WIN32 AND NOT LMDB_ROOT_DIR)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/bootstrap-lmdb.sh mingw64
    OUTPUT_VARIABLE vorn_lmdb_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE vorn_lmdb_result)
  if(NOT vorn_lmdb_result EQUAL 0)
    message(FATAL_ERROR "LMDB bootstrap failed")
  endif()
  set(LMDB_ROOT_DIR ${vorn_lmdb_prefix} CACHE PATH "LMDB install prefix" FORCE)
endif()
if(LMDB_ROOT_DIR)
  # The prefix is named exactly; a cross-build must not re-root it under its find roots.
  find_path(LMDB_INCLUDE_DIR lmdb.h PATHS ${LMDB_ROOT_DIR}/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  find_library(LMDB_LIBRARY NAMES liblmdb.a lmdb PATHS ${LMDB_ROOT_DIR}/lib NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
else()
  find_path(LMDB_INCLUDE_DIR lmdb.h)
  find_library(LMDB_LIBRARY NAMES lmdb)
endif()
if(NOT LMDB_INCLUDE_DIR OR NOT LMDB_LIBRARY)
  message(FATAL_ERROR "LMDB missing: scripts/setup.sh installs liblmdb-dev")
endif()
add_library(vorn_lmdb INTERFACE)
target_include_directories(vorn_lmdb SYSTEM INTERFACE ${LMDB_INCLUDE_DIR})
target_link_libraries(vorn_lmdb INTERFACE ${LMDB_LIBRARY})
message(STATUS "LMDB: ${LMDB_LIBRARY}")
