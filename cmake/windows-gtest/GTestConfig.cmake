# Debian has no GoogleTest built for Windows, but libgtest-dev ships its source: the Windows
# tree builds it from there (cmake/windows.cmake) and this file lets the tests find it.
if(TARGET GTest::gtest AND TARGET GTest::gtest_main AND TARGET GTest::gmock)
  set(GTest_FOUND TRUE)
else()
  set(GTest_FOUND FALSE)
endif()
