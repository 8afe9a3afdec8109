# draw_icons: draws the application icons in shell/icons/ (run
# scripts/draw-icons.sh after changing its design).
find_package(ZLIB REQUIRED)
add_executable(draw_icons ${CMAKE_CURRENT_LIST_DIR}/draw_icons.cpp)
target_link_libraries(draw_icons PRIVATE ZLIB::ZLIB)
# No fused multiply-add: the pixels, and so the committed bytes, must not
# depend on the machine the icons are drawn on.
target_compile_options(draw_icons PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=off>)
