// planted_library: a shared library that the tests plant under libcurl's file
// names in a working directory. It has none of libcurl's functions; loading it
// leaves the file "planted-library-loaded" in the working directory, so a test
// can tell whether the program ever loaded it.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leave_a_mark() {
  const int fd = ::open("planted-library-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace
