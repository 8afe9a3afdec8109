# Installing GlowHalo as a desktop application, and its Debian package.
#   cmake --install build [--prefix DIR]   executable, icons, desktop entry,
#                                          metainfo, manual page, copyright
#                                          and changelog
#   cpack -G DEB --config build/CPackConfig.cmake
# The identity (name, version, identifier, description) comes from the
# configuration table through identity.cmake.
include(GNUInstallDirs)

set(GLOWHALO_EXECUTABLE glowhalo)
string(TOLOWER ${GLOWHALO_PRODUCT_NAME} GLOWHALO_PACKAGE_NAME)
# The date the current version was released: the AppStream release, the
# package changelog's entry and the manual page's date. Set it anew with
# each version.
set(GLOWHALO_RELEASE_DATE 2026-12-15)
# The package's Maintainer and its changelog's signature. No contact
# address has been stated for GlowHalo, so the address is in the reserved
# top-level domain .invalid (RFC 2606): it is well-formed, as Debian's
# tools require, and plainly reaches nobody.
set(GLOWHALO_MAINTAINER "${GLOWHALO_PRODUCT_NAME} authors <no-contact-address@${GLOWHALO_PACKAGE_NAME}.invalid>")

# The release date as the changelog writes it (RFC 2822, at midnight UTC),
# worked out here rather than read off the clock, so that every build of
# a version writes the same changelog.
if(NOT GLOWHALO_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "packaging.cmake: release date '${GLOWHALO_RELEASE_DATE}' is not YYYY-MM-DD")
endif()
set(_day_text ${CMAKE_MATCH_3})
math(EXPR _year "${CMAKE_MATCH_1}")
math(EXPR _month "${CMAKE_MATCH_2}")
math(EXPR _day "${CMAKE_MATCH_3}")
if(_month LESS 1 OR _month GREATER 12 OR _day LESS 1 OR _day GREATER 31)
  message(FATAL_ERROR "packaging.cmake: release date '${GLOWHALO_RELEASE_DATE}' is not a date")
endif()
# Day of the week (0 = Sunday) by Sakamoto's method.
set(_month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR _index "${_month} - 1")
list(GET _month_offsets ${_index} _offset)
set(_y ${_year})
if(_month LESS 3)
  math(EXPR _y "${_y} - 1")
endif()
math(EXPR _weekday "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_offset} + ${_day}) % 7")
set(_weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET _weekday_names ${_weekday} _weekday_name)
set(_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _month_names ${_index} _month_name)
set(GLOWHALO_RELEASE_DATE_RFC2822 "${_weekday_name}, ${_day_text} ${_month_name} ${_year} 00:00:00 +0000")

# The copyright years: from the year the work began (the first commit's)
# to the release's.
set(_first_year 2026)
if(_year EQUAL _first_year)
  set(GLOWHALO_COPYRIGHT_YEARS ${_first_year})
else()
  set(GLOWHALO_COPYRIGHT_YEARS ${_first_year}-${_year})
endif()

# The summary as the manual page's NAME line has it: lower-case first letter.
string(SUBSTRING "${GLOWHALO_DESCRIPTION}" 0 1 _first)
string(SUBSTRING "${GLOWHALO_DESCRIPTION}" 1 -1 _rest)
string(TOLOWER "${_first}" _first)
set(GLOWHALO_SUMMARY "${_first}${_rest}")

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

# The manual page, the copyright file and the changelog, filled in from the
# identity. The manual page and the changelog are compressed as Debian
# wants them: gzip -9, with no name or time stamp in the header (-n), so
# that the same sources give the same bytes.
set(docs ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(manual_page ${docs}/${GLOWHALO_EXECUTABLE}.1)
set(changelog ${docs}/changelog)
set(copyright ${docs}/copyright)
configure_file(${CMAKE_CURRENT_LIST_DIR}/glowhalo.1.in ${manual_page} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${changelog} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${copyright} @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
foreach(doc ${manual_page} ${changelog})
  add_custom_command(
    OUTPUT ${doc}.gz
    COMMAND ${GZIP_EXECUTABLE} -9 -n -k -f ${doc}
    DEPENDS ${doc}
    COMMENT "Compressing ${doc}"
    VERBATIM)
endforeach()
add_custom_target(glowhalo_docs ALL DEPENDS ${manual_page}.gz ${changelog}.gz)
install(FILES ${manual_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The control service's D-Bus interface, where D-Bus tools look for one
# (the tray's two interfaces are the desktop's, not ours to install).
install(FILES ${GLOWHALO_SHELL_DIR}/data/dbus/${GLOWHALO_IDENTIFIER}.Control.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
# Debian's place for them (/usr/share/doc/<package>/), not GNUInstallDirs'
# DOCDIR, which is named after the project (GlowHalo) rather than the
# package. A native package's changelog is named changelog.gz.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${GLOWHALO_PACKAGE_NAME})
install(FILES ${copyright} ${changelog}.gz DESTINATION ${doc_dir})

# The Debian package: glowhalo_<version>_<arch>.deb, installing under /usr,
# with its library dependencies worked out from the binary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${GLOWHALO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${GLOWHALO_VERSION})
set(CPACK_PACKAGE_VENDOR ${GLOWHALO_PRODUCT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${GLOWHALO_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION "\
${GLOWHALO_PRODUCT_NAME} puts a glowing ring, white to warm yellow, on top of every
window, so that the screen lights your face in video calls. Everywhere but
on the ring and its few controls, the pointer passes through to the
applications beneath.
.
It runs on X11, as a native Wayland client on compositors with
layer-shell (sway, KDE Plasma, Hyprland), and through XWayland in GNOME's
Wayland session, where it is worked with the keyboard. On Linux the ring
cannot be kept out of screenshots and shared screens.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_CONTACT "${GLOWHALO_MAINTAINER}")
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
