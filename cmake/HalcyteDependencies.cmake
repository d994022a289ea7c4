# Outside libraries, gathered in one interface target that every folder library links.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(TBB REQUIRED)
find_package(embree 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(HALCYTE_PKG REQUIRED IMPORTED_TARGET libpng libjpeg libtiff-4 libwebp libcurl)
# The codec libraries are opened by the video writer the first time it is used
# (animation/video/codec_library.h): only their headers take part in the build, so a process
# that writes no video never maps them and the hundred-odd libraries they bring.
pkg_check_modules(HALCYTE_CODEC REQUIRED libavcodec libavformat libavutil)

add_library(halcyte_deps INTERFACE)
target_include_directories(halcyte_deps INTERFACE ${CMAKE_SOURCE_DIR})
target_include_directories(halcyte_deps SYSTEM INTERFACE ${HALCYTE_CODEC_INCLUDE_DIRS})
target_link_libraries(halcyte_deps INTERFACE
  Threads::Threads TBB::tbb embree OpenSSL::Crypto OpenSSL::SSL nlohmann_json::nlohmann_json
  PkgConfig::HALCYTE_PKG ${CMAKE_DL_LIBS})
# GIF decoding (watermark logos) when giflib is installed (Debian libgif-dev).
find_package(GIF QUIET)
if(GIF_FOUND)
  target_link_libraries(halcyte_deps INTERFACE GIF::GIF)
else()
  message(STATUS "giflib not found: GIF images are not decoded")
endif()
target_compile_definitions(halcyte_deps INTERFACE
  HALCYTE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HALCYTE_KERNEL_BUILD_DIR="${HALCYTE_KERNEL_DIR}")
