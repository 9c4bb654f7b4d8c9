#include "manifest/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace installer {
namespace {

const StrictJsonLimits kLimits{1024, 16};

std::string NestedArrays(int count) {
  return std::string(count, '[') + std::string(count, ']');
}

TEST(StrictJsonTest, NumbersAreTypedByTheirLiteral) {
  StrictJsonResult r = ReadStrictJson(
      R"([1, 0, -1, -0, 1.0, 1e2, 18446744073709551615, 18446744073709551616])", kLimits);
  ASSERT_EQ(r.fault, StrictJsonFault::kNone);
  const nlohmann::json& v = r.value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_FALSE(v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_unsigned());
  EXPECT_EQ(v[6].get<uint64_t>(), 18446744073709551615ULL);
  EXPECT_FALSE(v[7].is_number_unsigned());  // does not fit in 64 bits
}

TEST(StrictJsonTest, KeepsTheWholeDocument) {
  StrictJsonResult r = ReadStrictJson(R"( {"a": {"b": [1, {"c": "\u00e9"}]}, "d": null} )", kLimits);
  ASSERT_EQ(r.fault, StrictJsonFault::kNone);
  EXPECT_EQ(r.value["a"]["b"][1]["c"], "\xC3\xA9");
  EXPECT_TRUE(r.value.contains("d"));
}

TEST(StrictJsonTest, FaultTable) {
  const struct {
    std::string text;
    StrictJsonFault fault;
  } cases[] = {
      {"", StrictJsonFault::kSize},
      {std::string(1025, ' '), StrictJsonFault::kSize},
      {"{} {}", StrictJsonFault::kSyntax},
      {"{}x", StrictJsonFault::kSyntax},
      {"1 2", StrictJsonFault::kSyntax},
      {"   ", StrictJsonFault::kSyntax},
      {"// note\n{}", StrictJsonFault::kSyntax},
      {"{} /* note */", StrictJsonFault::kSyntax},
      {R"({"a": 1,})", StrictJsonFault::kSyntax},
      {"{'a': 1}", StrictJsonFault::kSyntax},
      {R"({"a": NaN})", StrictJsonFault::kSyntax},
      {R"({"a": 01})", StrictJsonFault::kSyntax},
      {std::string("{}\0{garbage", 11), StrictJsonFault::kSyntax},
      {std::string("\"a\0b\"", 5), StrictJsonFault::kSyntax},
      {"\xEF\xBB\xBF{}", StrictJsonFault::kSyntax},
      {"\"\xFF\"", StrictJsonFault::kSyntax},
      {"\"\xC0\xAF\"", StrictJsonFault::kSyntax},      // overlong "/"
      {"\"\xED\xA0\x80\"", StrictJsonFault::kSyntax},  // encoded surrogate
      {"\"\xE4\xB8\"", StrictJsonFault::kSyntax},      // truncated sequence
      {R"("\ud800")", StrictJsonFault::kSyntax},       // lone surrogate escape
      {"\"a\tb\"", StrictJsonFault::kSyntax},          // raw control character
      {R"({"a": 1, "a": 2})", StrictJsonFault::kDuplicateKey},
      {R"({"a": 1, "\u0061": 2})", StrictJsonFault::kDuplicateKey},
      {R"({"x": {"b": 1, "b": 2}})", StrictJsonFault::kDuplicateKey},
      {R"([{"b": 1}, {"b": 1, "c": 2, "b": 3}])", StrictJsonFault::kDuplicateKey},
      {R"({"a": {"b": 1}, "b": 2, "A": 3})", StrictJsonFault::kNone},
      {R"({"": 1, "a": {"": 2}})", StrictJsonFault::kNone},
      {NestedArrays(17), StrictJsonFault::kNone},
      {NestedArrays(18), StrictJsonFault::kTooDeep},
      // The first fault in text order wins.
      {R"({"a": 1, "a": [)" + NestedArrays(18) + "]}", StrictJsonFault::kDuplicateKey},
      {R"({"a": )" + NestedArrays(18) + R"(, "a": 1})", StrictJsonFault::kTooDeep},
      {R"({"a": 1, "a": 2, )", StrictJsonFault::kDuplicateKey},
      {R"({"a": 1, "b": 2, )", StrictJsonFault::kSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text);
    StrictJsonResult r = ReadStrictJson(c.text, kLimits);
    EXPECT_EQ(r.fault, c.fault);
    if (c.fault != StrictJsonFault::kNone) {
      EXPECT_TRUE(r.value.is_null());
    }
  }
}

TEST(StrictJsonTest, DepthCountsEnclosingContainersOfKeysAndValues) {
  // Inside an object at depth 16 a key would sit at depth 17.
  std::string empty_object_at_16 = std::string(16, '[') + "{}" + std::string(16, ']');
  EXPECT_EQ(ReadStrictJson(empty_object_at_16, kLimits).fault, StrictJsonFault::kNone);
  std::string key_at_17 = std::string(16, '[') + R"({"k": 1})" + std::string(16, ']');
  EXPECT_EQ(ReadStrictJson(key_at_17, kLimits).fault, StrictJsonFault::kTooDeep);
  std::string value_at_16 = std::string(16, '[') + "1" + std::string(16, ']');
  EXPECT_EQ(ReadStrictJson(value_at_16, kLimits).fault, StrictJsonFault::kNone);
  std::string value_at_17 = std::string(17, '[') + "1" + std::string(17, ']');
  EXPECT_EQ(ReadStrictJson(value_at_17, kLimits).fault, StrictJsonFault::kTooDeep);
  // A smaller limit of another reader.
  EXPECT_EQ(ReadStrictJson(NestedArrays(3), {1024, 2}).fault, StrictJsonFault::kNone);
  EXPECT_EQ(ReadStrictJson(NestedArrays(4), {1024, 2}).fault, StrictJsonFault::kTooDeep);
}

TEST(StrictJsonTest, DeepInputStopsAtTheLimitWithoutExhaustingTheStack) {
  const std::string deep(1000000, '[');
  EXPECT_EQ(ReadStrictJson(deep, {deep.size(), 16}).fault, StrictJsonFault::kTooDeep);
}

TEST(StrictJsonTest, SizeLimitIsInclusive) {
  std::string text = "[" + std::string(1022, ' ') + "]";
  ASSERT_EQ(text.size(), 1024u);
  EXPECT_EQ(ReadStrictJson(text, kLimits).fault, StrictJsonFault::kNone);
  EXPECT_EQ(ReadStrictJson(text + " ", kLimits).fault, StrictJsonFault::kSize);
}

}  // namespace
}  // namespace installer
