# The build configuration: every setting is a compiled-in constant taken from
# these cache options. Nothing is read at run time. The release values are the
# defaults; the test and screenshot settings stay empty unless a build sets them.
#
# installer_config_library(<target> [KEY VALUE]...) makes a one-file static
# library with the constants, overriding the named settings. The installer
# executable links `installer_config`; test, demo and screenshot builds link
# their own variant, so only one small file differs between them.

set(INSTALLER_RELEASE_FEED_URL "https://releases.velora-cindral.com/installer/tq-pelmark/stable.json" CACHE STRING "release feed URL")
set(INSTALLER_AUTH_API_ORIGIN "https://api.velora-cindral.com" CACHE STRING "authorization API origin")
set(INSTALLER_DOWNLOAD_PAGE_URL "https://www.velora-cindral.com/download/" CACHE STRING "official download page")
set(INSTALLER_PREVIEW_ACCESS_TOKEN "" CACHE STRING "preview access token (empty in release builds)")
set(INSTALLER_PUBLISHER_TEAM_ID "Q7TQ4C2P8M" CACHE STRING "publisher team identifier")
set(INSTALLER_HOST_OS_VERSION "14.5" CACHE STRING "macOS version this Linux host stands in for")
# The authorization tool is a command: its path and any fixed arguments,
# separated by spaces (the tests use "/usr/bin/sudo -n").
set(INSTALLER_AUTHORIZATION_TOOL "/usr/bin/pkexec" CACHE STRING "tool that runs the administrator script as root")
set(INSTALLER_SIGNATURE_TOOL "/usr/local/libexec/tq-codesign" CACHE STRING "installed path of the signature verify tool")
# The privileged helper runs the disk-image tool as root, so the release value
# is a root-owned system path.
set(INSTALLER_DISK_IMAGE_TOOL "/usr/local/libexec/tq-hdiutil" CACHE STRING "installed path of the disk-image tool (hdiutil stand-in)")
set(INSTALLER_TRUST_ANCHOR_FILE "" CACHE FILEPATH "PEM certificate of the trusted signing anchor (compiled in)")
set(INSTALLER_TEST_FEED_URL "" CACHE STRING "test feed URL (switches on test mode)")
set(INSTALLER_TEST_AUTH_API_ORIGIN "" CACHE STRING "test authorization API origin")
set(INSTALLER_SCREENSHOT_OUTPUT "" CACHE STRING "screenshot output path (switches on screenshot mode)")
set(INSTALLER_SCREENSHOT_LOCATION "" CACHE STRING "screenshot install location")
set(INSTALLER_SCREENSHOT_STATE "" CACHE STRING "screenshot state name")

set(_INSTALLER_CONFIG_KEYS
  RELEASE_FEED_URL AUTH_API_ORIGIN DOWNLOAD_PAGE_URL PREVIEW_ACCESS_TOKEN PUBLISHER_TEAM_ID
  HOST_OS_VERSION AUTHORIZATION_TOOL SIGNATURE_TOOL DISK_IMAGE_TOOL TRUST_ANCHOR_FILE TEST_FEED_URL
  TEST_AUTH_API_ORIGIN SCREENSHOT_OUTPUT SCREENSHOT_LOCATION SCREENSHOT_STATE)

# Escapes a CMake string into the body of a C++ string literal.
function(_installer_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(installer_config_library target)
  foreach(key IN LISTS _INSTALLER_CONFIG_KEYS)
    set(value_${key} "${INSTALLER_${key}}")
  endforeach()
  set(args ${ARGN})
  list(LENGTH args n)
  while(n GREATER 1)
    list(POP_FRONT args key value)
    if(NOT key IN_LIST _INSTALLER_CONFIG_KEYS)
      message(FATAL_ERROR "unknown build setting ${key}")
    endif()
    set(value_${key} "${value}")
    list(LENGTH args n)
  endwhile()
  set(anchor "")
  if(value_TRUST_ANCHOR_FILE)
    file(READ "${value_TRUST_ANCHOR_FILE}" anchor)
  endif()
  foreach(key IN LISTS _INSTALLER_CONFIG_KEYS)
    _installer_cxx_literal(CFG_${key} "${value_${key}}")
  endforeach()
  _installer_cxx_literal(CFG_TRUST_ANCHOR_PEM "${anchor}")
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/app/build_config.cpp.in ${out} @ONLY)
  # An object library: its constants are linked into the executable whole,
  # so the order of static libraries on the link line does not matter.
  add_library(${target} OBJECT ${out})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(value_TRUST_ANCHOR_FILE)
    set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${value_TRUST_ANCHOR_FILE}")
  endif()
endfunction()
