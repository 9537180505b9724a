// What the tests that run Node programs share: the folder of the npm
// packages and our Node servers (tests/interop), the check that `npm ci` has
// been run there, and the caller's PATH, so that `node` is found wherever it
// is installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorel::test {

inline const std::string kInteropDir = std::string(VOREL_SOURCE_DIR) + "/modules/mcp/tests/interop";

// Succeeds when `installed`, a file of the npm packages, exists; otherwise
// fails with how to install them.
inline ::testing::AssertionResult npm_packages_installed(const std::string& installed) {
  if (std::filesystem::exists(installed)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "The npm packages for the interoperability tests are not installed: run `npm ci` in "
         << kInteropDir << " (scripts/test.sh does this).";
}

// The caller's PATH, or the usual folders when it is unset.
inline std::string caller_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace vorel::test
