/*
 * Walks the content array once into one string, falling back to JSON for shapes it does not know.
 */
#include "cli/render.h"

namespace vorel {

std::string render_content(const Json& result) {
  const Json* content = find_member(result, "content");
  if (content == nullptr || !content->is_array()) return to_text(result);

  std::string out;
  bool first = true;
  for (const Json& block : *content) {
    if (!first) out += '\n';
    first = false;
    const Json* type = find_member(block, "type");
    const bool is_text =
        type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "text";
    if (!is_text) {
      out += to_text(block);
      continue;
    }
    const Json* text = find_member(block, "text");
    // A text block without a string "text" adds nothing, but its separator stays, so it shows as
    // an empty line.
    if (text != nullptr && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

}  // namespace vorel
