# The product's service identity, fixed when the build is configured: the service address,
# the two domains a service address may name and the address used when even the built-in
# one is refused. The defaults lie under .example, which never resolves, so a build that
# does not set them sends nothing anywhere.
set(HALCYTE_SERVICE_ADDRESS "https://service.halcyte.example" CACHE STRING "Built-in address of the account service")
set(HALCYTE_SERVICE_DOMAIN "halcyte.example" CACHE STRING "The product's domain: service addresses may name it or a subdomain")
set(HALCYTE_MAKER_DOMAIN "maker.example" CACHE STRING "The maker's domain: service addresses may name it or a subdomain")
set(HALCYTE_SERVICE_FALLBACK "https://unreachable.halcyte.example" CACHE STRING "Address used when the built-in one is refused")
# services/ alone includes the header, from this folder.
set(HALCYTE_SERVICE_IDENTITY_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/service_identity.h.in
  ${HALCYTE_SERVICE_IDENTITY_DIR}/services/service_identity.h @ONLY)
