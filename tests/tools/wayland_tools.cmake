# Wayland helpers for the end-to-end tests on headless sway and mutter:
#   virtual_pointer  drives sway's pointer (wlroots virtual pointer protocol)
#   remote_input     drives mutter's pointer and keyboard (its remote desktop D-Bus interface)
#   gtk_recorder     a plain GTK window that reports the clicks and keys it receives
#   fake_input       drives KWin's pointer and keyboard (its fake input protocol,
#                    from Debian's plasma-wayland-protocols)
#   kwin_screenshot  KWin's screen as a PPM (its ScreenShot2 D-Bus interface)
#   kwin_output      turns one of KWin's outputs off or on (its output
#                    management protocol, from plasma-wayland-protocols)
# Left out, with a note, where the Wayland development files are missing.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WL_TOOLS IMPORTED_TARGET wayland-client gtk+-3.0 gio-2.0 xkbcommon)
find_program(WAYLAND_SCANNER wayland-scanner)
if(NOT WL_TOOLS_FOUND OR NOT WAYLAND_SCANNER)
  message(STATUS "wayland-client, gtk+-3.0, xkbcommon or wayland-scanner missing: the Wayland test tools are not built")
  return()
endif()

# The protocol's client header and glue code, generated from its XML.
set(_vp_xml ${CMAKE_CURRENT_LIST_DIR}/protocols/wlr-virtual-pointer-unstable-v1.xml)
set(_vp_gen ${CMAKE_CURRENT_BINARY_DIR}/protocols)
file(MAKE_DIRECTORY ${_vp_gen})
add_custom_command(
  OUTPUT ${_vp_gen}/wlr-virtual-pointer-unstable-v1-client-protocol.h ${_vp_gen}/wlr-virtual-pointer-unstable-v1-protocol.c
  COMMAND ${WAYLAND_SCANNER} client-header ${_vp_xml} ${_vp_gen}/wlr-virtual-pointer-unstable-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${_vp_xml} ${_vp_gen}/wlr-virtual-pointer-unstable-v1-protocol.c
  DEPENDS ${_vp_xml}
  COMMENT "Generating the virtual pointer protocol's client code")

add_executable(virtual_pointer ${CMAKE_CURRENT_LIST_DIR}/virtual_pointer.c
  ${_vp_gen}/wlr-virtual-pointer-unstable-v1-protocol.c)
target_include_directories(virtual_pointer PRIVATE ${_vp_gen})
target_link_libraries(virtual_pointer PRIVATE PkgConfig::WL_TOOLS)

add_executable(remote_input ${CMAKE_CURRENT_LIST_DIR}/remote_input.c)
target_link_libraries(remote_input PRIVATE PkgConfig::WL_TOOLS)

add_executable(gtk_recorder ${CMAKE_CURRENT_LIST_DIR}/gtk_recorder.c)
target_link_libraries(gtk_recorder PRIVATE PkgConfig::WL_TOOLS)

add_executable(kwin_screenshot ${CMAKE_CURRENT_LIST_DIR}/kwin_screenshot.c)
target_link_libraries(kwin_screenshot PRIVATE PkgConfig::WL_TOOLS)
set(_wl_tools virtual_pointer remote_input gtk_recorder kwin_screenshot)

# KWin's fake input protocol comes with plasma-wayland-protocols.
find_package(PlasmaWaylandProtocols QUIET)
find_file(_fi_xml fake-input.xml HINTS ${PLASMA_WAYLAND_PROTOCOLS_DIR} PATHS /usr/share/plasma-wayland-protocols NO_CACHE)
if(_fi_xml)
  add_custom_command(
    OUTPUT ${_vp_gen}/fake-input-client-protocol.h ${_vp_gen}/fake-input-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${_fi_xml} ${_vp_gen}/fake-input-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${_fi_xml} ${_vp_gen}/fake-input-protocol.c
    DEPENDS ${_fi_xml}
    COMMENT "Generating KWin's fake input protocol's client code")
  add_executable(fake_input ${CMAKE_CURRENT_LIST_DIR}/fake_input.c ${_vp_gen}/fake-input-protocol.c)
  target_include_directories(fake_input PRIVATE ${_vp_gen})
  target_link_libraries(fake_input PRIVATE PkgConfig::WL_TOOLS)
  list(APPEND _wl_tools fake_input)
  # KWin's output management, from the same package.
  set(_kwin_output_c ${CMAKE_CURRENT_LIST_DIR}/kwin_output.c)
  foreach(_proto kde-output-device-v2 kde-output-management-v2)
    get_filename_component(_dir ${_fi_xml} DIRECTORY)
    add_custom_command(
      OUTPUT ${_vp_gen}/${_proto}-client-protocol.h ${_vp_gen}/${_proto}-protocol.c
      COMMAND ${WAYLAND_SCANNER} client-header ${_dir}/${_proto}.xml ${_vp_gen}/${_proto}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${_dir}/${_proto}.xml ${_vp_gen}/${_proto}-protocol.c
      DEPENDS ${_dir}/${_proto}.xml
      COMMENT "Generating KWin's ${_proto} protocol's client code")
    list(APPEND _kwin_output_c ${_vp_gen}/${_proto}-protocol.c ${_vp_gen}/${_proto}-client-protocol.h)
  endforeach()
  add_executable(kwin_output ${_kwin_output_c})
  target_include_directories(kwin_output PRIVATE ${_vp_gen})
  file(READ ${_dir}/kde-output-device-v2.xml _device_xml)
  if(_device_xml MATCHES "kde_output_device_registry_v2")
    target_compile_definitions(kwin_output PRIVATE HAVE_OUTPUT_DEVICE_REGISTRY)
  endif()
  target_link_libraries(kwin_output PRIVATE PkgConfig::WL_TOOLS)
  list(APPEND _wl_tools kwin_output)
else()
  message(STATUS "plasma-wayland-protocols missing: tests/tools/fake_input (KWin's input) is not built")
endif()

foreach(_tool ${_wl_tools})
  set_target_properties(${_tool} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
endforeach()
