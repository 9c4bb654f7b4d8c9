# The tests' configuration library, and the throwaway signing certificates
# it trusts.
#
# The certificates are for the tests and the demo, made with the
# openssl command line at configure time into <build>/test-signing (the
# anchor must exist before the configuration library that compiles it in is
# generated). Nothing here is ever committed; a fresh build directory gets
# fresh keys.
#
# Each identity NAME has NAME.key (private key), NAME.pem (leaf certificate)
# and NAME-chain.pem (the intermediate that issued it):
#   publisher        the publisher's team id, chained to the test anchor
#   other-team       another team id, same chain
#   no-extension     publisher team id, leaf without the code-signing marker
#   plain-issuer     publisher team id, intermediate without its marker
#   foreign-anchor   publisher team id, chained to another anchor
#
# installer_test_config is the configuration library of the tests (and of
# the tools that sign for them): it trusts anchor.pem, names this build's
# signature and disk-image tools, and runs the administrator command as root
# through "sudo -n" (the rule scripts/test-env writes).

find_program(INSTALLER_OPENSSL openssl REQUIRED)
set(INSTALLER_TEST_SIGNING_DIR ${CMAKE_BINARY_DIR}/test-signing)
set(INSTALLER_TEST_ANCHOR ${INSTALLER_TEST_SIGNING_DIR}/anchor.pem)
set(_signing_config ${CMAKE_CURRENT_LIST_DIR}/test-signing.cnf)

function(_installer_openssl_cert name subject extensions issuer)
  set(dir ${INSTALLER_TEST_SIGNING_DIR})
  set(args req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
      -keyout ${dir}/${name}.key -out ${dir}/${name}.pem -days 3650
      -subj ${subject} -config ${_signing_config} -extensions ${extensions})
  if(issuer)
    list(APPEND args -CA ${dir}/${issuer}.pem -CAkey ${dir}/${issuer}.key)
  endif()
  execute_process(COMMAND ${INSTALLER_OPENSSL} ${args} RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificate ${name}: ${err}")
  endif()
endfunction()

function(_installer_identity name team extensions issuer)
  _installer_openssl_cert(${name} "/CN=Developer ID Application: Test (${team})/OU=${team}/O=Test"
                          ${extensions} ${issuer})
  configure_file(${INSTALLER_TEST_SIGNING_DIR}/${issuer}.pem
                 ${INSTALLER_TEST_SIGNING_DIR}/${name}-chain.pem COPYONLY)
endfunction()

# The marker records the team the identities were made for, so that a changed
# publisher setting makes them anew.
set(_signing_marker ${INSTALLER_TEST_SIGNING_DIR}/complete)
set(_signing_team "")
if(EXISTS ${_signing_marker})
  file(READ ${_signing_marker} _signing_team)
endif()
if(NOT _signing_team STREQUAL INSTALLER_PUBLISHER_TEAM_ID
   OR ${_signing_config} IS_NEWER_THAN ${_signing_marker})
  file(REMOVE_RECURSE ${INSTALLER_TEST_SIGNING_DIR})
  file(MAKE_DIRECTORY ${INSTALLER_TEST_SIGNING_DIR})
  set(team ${INSTALLER_PUBLISHER_TEAM_ID})
  _installer_openssl_cert(anchor "/CN=Installer Test Anchor/O=Test" anchor_ext "")
  _installer_openssl_cert(intermediate "/CN=Installer Test Developer ID CA/O=Test" intermediate_ext anchor)
  _installer_openssl_cert(plain-intermediate "/CN=Installer Test Plain CA/O=Test" intermediate_plain_ext anchor)
  _installer_openssl_cert(foreign "/CN=Foreign Anchor/O=Other" anchor_ext "")
  _installer_openssl_cert(foreign-intermediate "/CN=Foreign Developer ID CA/O=Other" intermediate_ext foreign)
  _installer_identity(publisher ${team} leaf_ext intermediate)
  _installer_identity(other-team ZZ9ZZ9ZZ9Z leaf_ext intermediate)
  _installer_identity(no-extension ${team} leaf_plain_ext intermediate)
  _installer_identity(plain-issuer ${team} leaf_ext plain-intermediate)
  _installer_identity(foreign-anchor ${team} leaf_ext foreign-intermediate)
  file(WRITE ${_signing_marker} "${INSTALLER_PUBLISHER_TEAM_ID}")
endif()

set(INSTALLER_CODESIGN_TOOL ${CMAKE_BINARY_DIR}/tools/codesign/codesign)
installer_config_library(installer_test_config
  TRUST_ANCHOR_FILE ${INSTALLER_TEST_ANCHOR}
  SIGNATURE_TOOL ${INSTALLER_CODESIGN_TOOL}
  DISK_IMAGE_TOOL ${CMAKE_BINARY_DIR}/tools/hdiutil/hdiutil
  AUTHORIZATION_TOOL "/usr/bin/sudo -n")
