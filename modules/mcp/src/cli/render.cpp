#include "cli/render.h"

namespace vorel {

std::string render_content(const Json& result) {
  const auto content = result.is_object() ? result.find("content") : result.end();
  if (!result.is_object() || content == result.end() || !content->is_array())
    return to_text(result);

  std::string out;
  bool first = true;
  for (const Json& block : *content) {
    if (!first) out += '\n';
    first = false;
    const auto type = block.is_object() ? block.find("type") : block.end();
    const bool is_text = block.is_object() && type != block.end() && type->is_string() &&
                         type->get_ref<const std::string&>() == "text";
    if (!is_text) {
      out += to_text(block);
      continue;
    }
    const auto text = block.find("text");
    if (text != block.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

}  // namespace vorel
