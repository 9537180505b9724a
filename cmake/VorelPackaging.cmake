# CPack settings for the Debian package: `cpack -G DEB` in a build directory
# (scripts/release.sh does it with a Release build). The package holds what
# the install rules install, under /usr.
set(CPACK_PACKAGE_NAME vorel-mcp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the vorel-mcp authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for the Model Context Protocol (MCP)")
# One line per line of the control file's description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "vorel-mcp lists the MCP servers registered in a registry file, lists the"
  "tools one of them offers, and calls a tool with a JSON object of arguments,"
  "over stdio (the server runs as a child process) or streamable HTTP. Every"
  "request is bounded by a deadline, no child process is left behind, and"
  "--json prints one result document.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vorel-mcp)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the vorel-mcp authors")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack asks dpkg for the architecture, which is this machine's: a cross-build
# (cmake/aarch64-linux-gnu.cmake) names its own.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# dpkg-shlibdeps computes Depends from the libraries the binary links (libc
# alone, libstdc++ being linked in statically): libc6 (>= 2.35), the newest
# symbol version the binary needs (see modules/mcp/CMakeLists.txt). libcurl is opened with dlopen
# at the first HTTP exchange, so no tool can see it: it is declared here.
# 7.85 is the first libcurl with CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")

include(CPack)
