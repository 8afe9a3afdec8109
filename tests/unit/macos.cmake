# The macOS module, built against the simulated Objective-C runtime so that its
# messages to AppKit can be checked on any system.
add_executable(macos_test
  ${CMAKE_SOURCE_DIR}/shell/src/app/macos.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/objc_sim/objc_sim.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/macos_test.cpp)
target_compile_definitions(macos_test PRIVATE GLOWHALO_OBJC_SIM)
target_include_directories(macos_test PRIVATE
  ${CMAKE_SOURCE_DIR}/shell/src
  ${CMAKE_SOURCE_DIR}/tests/unit/objc_sim)
target_link_libraries(macos_test PRIVATE glowhalo_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(macos_test TEST_PREFIX "macos." NO_PRETTY_VALUES)
