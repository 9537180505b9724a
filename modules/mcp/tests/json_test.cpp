#include "json/json.h"
#include <gtest/gtest.h>
TEST(Json, Placeholder) { EXPECT_TRUE(vorel::parse_json("{}").has_value()); }
