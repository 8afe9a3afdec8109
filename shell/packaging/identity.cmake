# Reads the application's identity and icon list from the configuration
# table in shell/src/app/config.cpp, so that the build, the desktop entry, the
# AppStream metadata and the Debian package all take them from that one
# place. Sets:
#   GLOWHALO_PRODUCT_NAME  GLOWHALO_VERSION  GLOWHALO_IDENTIFIER
#   GLOWHALO_DESCRIPTION   GLOWHALO_ICONS (paths relative to shell/)
set(_config_cpp ${CMAKE_CURRENT_LIST_DIR}/../src/app/config.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_config_cpp})
file(READ ${_config_cpp} _config)

foreach(_field product_name version identifier description)
  if(NOT _config MATCHES "\\.${_field} = \"([^\"]*)\"")
    message(FATAL_ERROR "identity.cmake: no '.${_field} = \"...\"' in the identity of ${_config_cpp}")
  endif()
  string(TOUPPER ${_field} _var)
  set(GLOWHALO_${_var} "${CMAKE_MATCH_1}")
endforeach()

if(NOT GLOWHALO_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "identity.cmake: version '${GLOWHALO_VERSION}' in ${_config_cpp} is not major.minor.patch")
endif()

if(NOT _config MATCHES "kIcons{([^}]*)}")
  message(FATAL_ERROR "identity.cmake: no icon list 'kIcons{...}' in ${_config_cpp}")
endif()
string(REGEX MATCHALL "\"icons/[^\"]+\"" _icons "${CMAKE_MATCH_1}")
set(GLOWHALO_ICONS)
foreach(_icon ${_icons})
  string(REPLACE "\"" "" _icon ${_icon})
  list(APPEND GLOWHALO_ICONS ${_icon})
endforeach()
if(NOT GLOWHALO_ICONS)
  message(FATAL_ERROR "identity.cmake: the icon list in ${_config_cpp} names no icons/ file")
endif()
