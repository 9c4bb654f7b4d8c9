#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace installer::platform {
namespace {

TEST(PrecomposedLowercaseTest, ComposesAndLowers) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"/Applications/X.app", "/applications/x.app"},
      // Decomposed and precomposed e-acute meet in the precomposed form.
      {"/Users/Jose\xCC\x81", "/users/jos\xC3\xA9"},
      {"/Users/Jos\xC3\x89", "/users/jos\xC3\xA9"},
      {"/Apps/\xE6\xBE\x84\xE5\xB2\x9A\xE7\xBB\x98\xE5\xA2\x83.app",
       "/apps/\xE6\xBE\x84\xE5\xB2\x9A\xE7\xBB\x98\xE5\xA2\x83.app"},
      // Root-locale full mapping: capital I with dot above becomes "i" plus
      // a combining dot; a Greek final-position capital sigma becomes final sigma.
      {"\xC4\xB0", "i\xCC\x87"},
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto result = PrecomposedLowercase(c.input);
    ASSERT_TRUE(result.has_value()) << c.input;
    EXPECT_EQ(*result, c.expected) << c.input;
  }
}

TEST(PrecomposedLowercaseTest, RefusesIllFormedUtf8) {
  const char* cases[] = {
      "/a/\xFF",             // never valid
      "/a/\x80",             // stray continuation byte
      "/a/\xC3",             // truncated sequence
      "/a/\xC0\xAF",         // overlong "/"
      "/a/\xED\xA0\x80",     // encoded surrogate
      "/a/\xF4\x90\x80\x80", // beyond U+10FFFF
  };
  for (const char* c : cases) EXPECT_FALSE(PrecomposedLowercase(c).has_value()) << c;
}

}  // namespace
}  // namespace installer::platform
