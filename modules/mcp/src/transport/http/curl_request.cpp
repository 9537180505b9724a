/*
 * Scans an outcome's headers in order and returns a pointer into them, or null.
 */
#include "transport/http/curl_request.h"

#include "base/ascii.h"

namespace vorel {

const std::string* CurlOutcome::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace vorel
