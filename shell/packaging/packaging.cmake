# Installing GlowHalo as a desktop application, and its Debian package.
#   cmake --install build [--prefix DIR]   executable, icons, desktop entry, metainfo
#   cpack -G DEB --config build/CPackConfig.cmake
# The identity (name, version, identifier, description) comes from the
# configuration table through identity.cmake.
include(GNUInstallDirs)

set(GLOWHALO_EXECUTABLE glowhalo)
# The date the current version was released, for the AppStream release list.
set(GLOWHALO_RELEASE_DATE 2026-12-15)

install(TARGETS glowhalo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# PNG icons into the hicolor theme under the identifier's name; the size
# comes from the file name: "NxN.png", or "NxN@2x.png" for twice that.
foreach(icon ${GLOWHALO_ICONS})
  get_filename_component(name ${icon} NAME)
  if(name MATCHES "^([0-9]+)x([0-9]+)(@2x)?\\.png$")
    set(side ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3)
      math(EXPR side "${side} * 2")
    endif()
    install(FILES ${GLOWHALO_SHELL_DIR}/${icon}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps
      RENAME ${GLOWHALO_IDENTIFIER}.png)
  endif()
endforeach()

set(desktop_entry ${CMAKE_CURRENT_BINARY_DIR}/${GLOWHALO_IDENTIFIER}.desktop)
set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${GLOWHALO_IDENTIFIER}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/desktop-entry.in ${desktop_entry} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package: glowhalo_<version>_<arch>.deb, installing under /usr,
# with its library dependencies worked out from the binary.
string(TOLOWER ${GLOWHALO_PRODUCT_NAME} package_name)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VERSION ${GLOWHALO_VERSION})
set(CPACK_PACKAGE_VENDOR ${GLOWHALO_PRODUCT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${GLOWHALO_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION "\
${GLOWHALO_PRODUCT_NAME} puts a glowing ring, white to warm yellow, on top of every
window, so that the screen lights your face in video calls. Everywhere but
on the ring and its few controls, the pointer passes through to the
applications beneath.
.
On X11 the ring cannot be kept out of screenshots and shared screens.
In a Wayland session it runs through XWayland.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_CONTACT "${GLOWHALO_PRODUCT_NAME} maintainers <maintainers@glowhalo.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The quit button's power sign needs a font that has it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-symbola)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
