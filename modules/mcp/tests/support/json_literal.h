// JSON written in a test as text: j(R"({"a":1})"). Throws on text that is no
// JSON, which fails the test that wrote it.
#pragma once

#include <string>

#include "json/json.h"

namespace vorel::test {

inline Json j(const std::string& text) { return Json::parse(text); }

}  // namespace vorel::test
