# The product's service identity, fixed when the build is configured: the service address,
# the two domains a service address may name and the address used when even the built-in
# one is refused. The defaults lie under .example, which never resolves, so a build that
# does not set them sends nothing anywhere.
set(HALCYTE_SERVICE_ADDRESS "https://service.halcyte.example" CACHE STRING "Built-in address of the account service")
set(HALCYTE_SERVICE_DOMAIN "halcyte.example" CACHE STRING "The product's domain: service addresses may name it or a subdomain")
set(HALCYTE_MAKER_DOMAIN "maker.example" CACHE STRING "The maker's domain: service addresses may name it or a subdomain")
set(HALCYTE_SERVICE_FALLBACK "https://unreachable.halcyte.example" CACHE STRING "Address used when the built-in one is refused")
set(HALCYTE_DOWNLOAD_HOST "www.halcyte.example" CACHE STRING "Host name where the product can be downloaded, named when an update cannot be confirmed")
# services/ alone includes the header, from this folder.
set(HALCYTE_SERVICE_IDENTITY_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/service_identity.h.in
  ${HALCYTE_SERVICE_IDENTITY_DIR}/services/service_identity.h @ONLY)

# Update trust: a folder holding keys.txt (two lines "<key id> <base64 of the 72-byte P-256
# public blob>") and hosts.txt (the update server's base address, then the fallback's). A
# release build names the product's folder; without one, the build makes its own throwaway
# keys in build/trust, so it trusts nothing signed outside this build folder.
set(HALCYTE_UPDATE_TRUST "" CACHE PATH "Folder with the update signing keys (public halves) and update hosts")
set(halcyte_update_trust ${HALCYTE_UPDATE_TRUST})
if(NOT halcyte_update_trust)
  set(halcyte_update_trust ${CMAKE_BINARY_DIR}/trust)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/make-test-trust.sh ${halcyte_update_trust}
                  RESULT_VARIABLE trust_result)
  if(NOT trust_result EQUAL 0)
    message(FATAL_ERROR "Could not make the build's test update keys (is openssl installed?)")
  endif()
  message(STATUS "Update trust: throwaway keys of this build folder (${halcyte_update_trust})")
endif()
file(STRINGS ${halcyte_update_trust}/keys.txt trust_keys REGEX "^[^ ]+ [A-Za-z0-9+/=]+$")
file(STRINGS ${halcyte_update_trust}/hosts.txt trust_hosts REGEX "^https://")
list(LENGTH trust_keys trust_key_count)
list(LENGTH trust_hosts trust_host_count)
if(NOT trust_key_count EQUAL 2 OR NOT trust_host_count EQUAL 2)
  message(FATAL_ERROR "${halcyte_update_trust} must hold two keys in keys.txt and two https hosts in hosts.txt")
endif()
list(GET trust_keys 0 trust_key_1)
list(GET trust_keys 1 trust_key_2)
string(REPLACE " " ";" trust_key_1 ${trust_key_1})
string(REPLACE " " ";" trust_key_2 ${trust_key_2})
list(GET trust_key_1 0 HALCYTE_UPDATE_KEY_ID_1)
list(GET trust_key_1 1 HALCYTE_UPDATE_KEY_1)
list(GET trust_key_2 0 HALCYTE_UPDATE_KEY_ID_2)
list(GET trust_key_2 1 HALCYTE_UPDATE_KEY_2)
list(GET trust_hosts 0 HALCYTE_UPDATE_HOST)
list(GET trust_hosts 1 HALCYTE_UPDATE_FALLBACK_HOST)
# Installer signatures: the code-signing roots (codesign-roots.pem), an optional revocation
# list (codesign-crl.pem) and up to four accepted publisher names (publishers.txt), built in.
set(HALCYTE_CODESIGN_ROOTS "")
set(HALCYTE_CODESIGN_CRL "")
if(EXISTS ${halcyte_update_trust}/codesign-roots.pem)
  file(READ ${halcyte_update_trust}/codesign-roots.pem HALCYTE_CODESIGN_ROOTS)
endif()
if(EXISTS ${halcyte_update_trust}/codesign-crl.pem)
  file(READ ${halcyte_update_trust}/codesign-crl.pem HALCYTE_CODESIGN_CRL)
endif()
set(trust_publishers "")
if(EXISTS ${halcyte_update_trust}/publishers.txt)
  file(STRINGS ${halcyte_update_trust}/publishers.txt trust_publishers REGEX "^[^\"\\]+$")
endif()
list(LENGTH trust_publishers trust_publisher_count)
if(trust_publisher_count GREATER 4)
  message(FATAL_ERROR "${halcyte_update_trust}/publishers.txt may name at most four publishers")
endif()
foreach(i RANGE 1 4)
  set(HALCYTE_PUBLISHER_${i} "")
  math(EXPR at "${i} - 1")
  if(at LESS trust_publisher_count)
    list(GET trust_publishers ${at} HALCYTE_PUBLISHER_${i})
  endif()
endforeach()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${halcyte_update_trust}/codesign-roots.pem ${halcyte_update_trust}/publishers.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/update_trust.h.in
  ${HALCYTE_SERVICE_IDENTITY_DIR}/services/update_trust.h @ONLY)
