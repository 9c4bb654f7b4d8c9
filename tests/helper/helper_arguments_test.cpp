// The helper's command line is the boundary where text a user wrote reaches
// a process running as root: one exact form, every value strict.
#include "helper/helper_arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/preflight_error_matchers.h"

namespace installer {
namespace {
using testing::ThrowsPreflight;

const std::string kDigest(64, 'a');
const std::string kImage = "/Users/me/Library/Caches/velora/Pelmark-2.1.0.dmg";
const std::string kTarget = "/Applications/VeloraInstallerTest/VeloraInstallerTest.app";

TEST(HelperArguments, TheOneFormIsAccepted) {
  const std::vector<std::vector<std::string>> accepted = {
      {"install", kImage, kTarget, "2.1.0", kDigest},
      {"install", kImage, "/Applications/澄岚绘境.app", "3.0.0-beta.2", kDigest},
      {"install", "/tmp/a b/it's \"x\".dmg", kTarget, "10.20.30-alpha.1",
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
  };
  for (const auto& arguments : accepted) {
    SCOPED_TRACE(arguments[1] + " " + arguments[2]);
    const HelperRequest request = ParseHelperArguments(arguments);
    EXPECT_EQ(request.image, arguments[1]);
    EXPECT_EQ(request.target, arguments[2]);
    EXPECT_EQ(request.version, arguments[3]);
    EXPECT_EQ(request.sha256, arguments[4]);
  }
}

TEST(HelperArguments, EverythingElseIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::string long_element = "/" + std::string(256, 'a') + "/x.dmg";
  std::string too_long = "";
  while (too_long.size() < 4096) too_long += "/abcdefg";
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"only the command", {"install"}},
      {"one argument too many", {"install", kImage, kTarget, "2.1.0", kDigest, "extra"}},
      {"another command", {"remove", kImage, kTarget, "2.1.0", kDigest}},
      {"an option in place of the command", {"--install", kImage, kTarget, "2.1.0", kDigest}},
      {"relative image", {"install", "Pelmark.dmg", kTarget, "2.1.0", kDigest}},
      {"image that reads as an option", {"install", "-o", kTarget, "2.1.0", kDigest}},
      {"image with ..", {"install", "/tmp/../etc/shadow", kTarget, "2.1.0", kDigest}},
      {"image with .", {"install", "/tmp/./x.dmg", kTarget, "2.1.0", kDigest}},
      {"image with an empty element", {"install", "/tmp//x.dmg", kTarget, "2.1.0", kDigest}},
      {"image with a trailing slash", {"install", "/tmp/x.dmg/", kTarget, "2.1.0", kDigest}},
      {"image is the root", {"install", "/", kTarget, "2.1.0", kDigest}},
      {"image with a line feed", {"install", "/tmp/x\n.dmg", kTarget, "2.1.0", kDigest}},
      {"image with DEL", {"install", "/tmp/x\x7f.dmg", kTarget, "2.1.0", kDigest}},
      {"image not UTF-8", {"install", "/tmp/\xff.dmg", kTarget, "2.1.0", kDigest}},
      {"image element over 255 bytes", {"install", long_element, kTarget, "2.1.0", kDigest}},
      {"image over 4095 bytes", {"install", too_long, kTarget, "2.1.0", kDigest}},
      {"relative target", {"install", kImage, "VeloraInstallerTest.app", "2.1.0", kDigest}},
      {"target of another name", {"install", kImage, "/Applications/Other.app", "2.1.0", kDigest}},
      {"target that is a system directory", {"install", kImage, "/etc", "2.1.0", kDigest}},
      {"target climbing out", {"install", kImage, "/Applications/../VeloraInstallerTest.app", "2.1.0", kDigest}},
      {"target name in other case", {"install", kImage, "/Applications/velorainstallertest.app", "2.1.0", kDigest}},
      {"version with two parts", {"install", kImage, kTarget, "2.1", kDigest}},
      {"version with a leading zero", {"install", kImage, kTarget, "02.1.0", kDigest}},
      {"version with another label", {"install", kImage, kTarget, "2.1.0-rc.1", kDigest}},
      {"version with shell text", {"install", kImage, kTarget, "2.1.0;id", kDigest}},
      {"empty version", {"install", kImage, kTarget, "", kDigest}},
      {"digest in upper case", {"install", kImage, kTarget, "2.1.0", std::string(64, 'A')}},
      {"digest too short", {"install", kImage, kTarget, "2.1.0", std::string(63, 'a')}},
      {"digest too long", {"install", kImage, kTarget, "2.1.0", std::string(65, 'a')}},
      {"digest not hex", {"install", kImage, kTarget, "2.1.0", std::string(64, 'g')}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const PreflightError error = testing::Caught([&] { ParseHelperArguments(test.arguments); });
    EXPECT_EQ(error.code, "helper-arguments");
    EXPECT_FALSE(error.retryable);
  }
}

}  // namespace
}  // namespace installer
