# X11 helpers for the end-to-end tests: they watch windows, input shapes and
# pointer presses from outside the application, the way the X server sees them.
find_package(X11 REQUIRED)
if(NOT TARGET X11::Xext)
  message(FATAL_ERROR "libXext (SHAPE) is needed for the X11 test tools; install libxext-dev")
endif()

set(_glowhalo_x11_tools click_recorder shape_watch window_watch selection_owner)
foreach(_tool IN LISTS _glowhalo_x11_tools)
  add_executable(${_tool} ${CMAKE_CURRENT_LIST_DIR}/${_tool}.c ${CMAKE_CURRENT_LIST_DIR}/xtool.c)
  target_include_directories(${_tool} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${_tool} PRIVATE X11::X11 X11::Xext)
  set_target_properties(${_tool} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
endforeach()
