# Cross-compiles for arm64 Linux on a Debian amd64 machine (scripts/arm64.sh):
# g++-aarch64-linux-gnu, and the arm64 libraries installed beside the native
# ones with Debian's multiarch (scripts/setup.sh --arm64). Header-only
# packages (CLI11, nlohmann/json) and their CMake files are shared.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config (cpp-httplib) reads the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
