// render_content: the text `call` shows a person for a tool result. Text
// blocks show their text, other blocks compact JSON, one per line; a result
// without a "content" array is shown whole as compact JSON. Pure.
#pragma once

#include <string>

#include "json/json.h"

namespace vorel {

[[nodiscard]] std::string render_content(const Json& result);

}  // namespace vorel
