#include "registry/registry.h"
namespace vorel {
std::expected<RegistryFile, std::string> decode_toml_registry(std::string_view) {
  return std::unexpected(std::string("TOML registries are not read yet"));
}
}  // namespace vorel
