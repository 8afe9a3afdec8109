# The application icons: the committed files are what draw_icons draws, their
# containers are sound, and the picture is a centred, glowing ring.
find_package(ZLIB REQUIRED)
add_executable(icons_test ${CMAKE_CURRENT_LIST_DIR}/icons_test.cpp)
add_dependencies(icons_test draw_icons)
target_link_libraries(icons_test PRIVATE ZLIB::ZLIB GTest::gtest GTest::gtest_main)
target_compile_definitions(icons_test PRIVATE
  ICONS_DIR="${CMAKE_CURRENT_LIST_DIR}/../../shell/icons"
  DRAW_ICONS="$<TARGET_FILE:draw_icons>")
gtest_discover_tests(icons_test TEST_PREFIX "icons." NO_PRETTY_VALUES)
