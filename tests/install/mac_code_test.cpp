// The signature check on real signed bundles and executables: every change
// to signed bytes, every wrong signer and every other requirement form must
// fail; a hostile tree must fail without being followed or stalling the
// check. The signature tool's verify form must agree.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/build_config.h"
#include "install/mac_code.h"
#include "install/mac_policy.h"
#include "platform/code_signature.h"
#include "support/hex_sha256.h"
#include "support/preflight_error_matchers.h"
#include "support/property_list_encoding.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ThrowsPreflight;
using testing::WriteFile;

const MacPolicy kPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
constexpr const char* kSignatureMessage = "代码签名、Developer ID 发布者或应用身份不匹配。";

void FlipByte(const fs::path& path, std::size_t offset) {
  std::string bytes = ReadFile(path);
  ASSERT_LT(offset, bytes.size()) << path;
  bytes[offset] ^= 0x01;
  WriteFile(path, bytes);
}

// The signature trailer's blob: its offset and length in the executable.
std::pair<std::size_t, std::size_t> SignatureBlob(const std::string& executable) {
  auto le32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(executable[at + i]);
    return value;
  };
  const std::size_t footer = executable.size() - 16;
  const std::size_t signature_length = le32(footer + 4);
  return {footer - signature_length, signature_length};
}

// Rewrites CodeResources through `edit` on its "files" array and signs the
// code directory again over the edited list, so only the list is wrong.
void EditSealAndResign(const fs::path& app, const std::function<void(plist_t files)>& edit) {
  const fs::path resources = app / "Contents/_CodeSignature/CodeResources";
  const std::string text = ReadFile(resources);
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
  ASSERT_NE(root, nullptr);
  edit(plist_dict_get_item(root, "files"));
  WriteFile(resources, testing::EncodePropertyList(root, false));
  plist_free(root);
  testing::Resign(app, "publisher", {"--preserve-resources"});
}

class MacCodeTest : public ::testing::Test {
 protected:
  fs::path NewBundle(const std::vector<std::string>& arguments = {}) {
    return testing::MakeSignedBundle(dir_ / ("b" + std::to_string(count_++)) / "VeloraInstallerTest.app",
                                     arguments);
  }
  bool ToolAccepts(const fs::path& path, const std::string& requirement) {
    return testing::RunTool({testing::kCodesign, "--verify", "--strict", "-R=" + requirement, path}).status == 0;
  }

  // Why the layer refuses `path`, so that each case is seen failing for its
  // own reason and not for an incidental one.
  static std::string Failure(const fs::path& path, const std::string& requirement) {
    const auto code = platform::StaticCodeCreateWithPath(path);
    const auto parsed = platform::RequirementCreateWithString(requirement);
    if (!code || !parsed) return "not checked";
    return platform::StaticCodeCheckValidity(*code, *parsed).failure;
  }

  testing::TempDir dir_;
  int count_ = 0;
  const std::string requirement_ = MacRequirement(kPolicy, false);
};

TEST_F(MacCodeTest, AFreshBundleIsValidInEitherInfoPlistEncoding) {
  for (const bool binary : {false, true}) {
    const fs::path app = NewBundle(binary ? std::vector<std::string>{"--binary-plist"} : std::vector<std::string>{});
    EXPECT_NO_THROW(VerifyMacCode(app, requirement_)) << binary;
    EXPECT_TRUE(ToolAccepts(app, requirement_)) << binary;
  }
}

TEST_F(MacCodeTest, EveryChangeToSignedContentFails) {
  struct Case {
    const char* name;
    const char* reason;  // what the check must name as broken
    std::function<void(const fs::path& app)> change;
  };
  const Case cases[] = {
      {"one byte of the executable", "the main executable was modified", [](const fs::path& app) { FlipByte(app / "Contents/MacOS/Pelmark", 200); }},
      {"one byte of Info.plist", "Info.plist was modified",
       [](const fs::path& app) {
         const fs::path info = app / "Contents/Info.plist";
         FlipByte(info, ReadFile(info).find("APPL") + 3);
       }},
      {"one byte of a resource", "default.json was modified",
       [](const fs::path& app) { FlipByte(app / "Contents/Resources/Presets/default.json", 2); }},
      {"one byte of a framework file behind a link", "Versions/A/Core was modified",
       [](const fs::path& app) { FlipByte(app / "Contents/Frameworks/Core.framework/Versions/A/Core", 0); }},
      {"one byte of CodeResources", "CodeResources was modified",
       [](const fs::path& app) {
         const fs::path seal = app / "Contents/_CodeSignature/CodeResources";
         FlipByte(seal, ReadFile(seal).find("Presets") + 1);
       }},
      {"an added file", "extra.txt is not sealed", [](const fs::path& app) { WriteFile(app / "Contents/Resources/extra.txt", "x"); }},
      {"an added file in a new folder", "extra.bin is not sealed",
       [](const fs::path& app) { WriteFile(app / "Contents/Plugins/p/extra.bin", "x"); }},
      {"a removed file", "a sealed file is missing", [](const fs::path& app) { fs::remove(app / "Contents/Resources/AppIcon.icns"); }},
      {"a removed link", "a sealed file is missing",
       [](const fs::path& app) { fs::remove(app / "Contents/Frameworks/Core.framework/Core"); }},
      {"a link pointed elsewhere", "Core.framework/Core was modified",
       [](const fs::path& app) {
         const fs::path link = app / "Contents/Frameworks/Core.framework/Core";
         fs::remove(link);
         fs::create_symlink("Versions/A/Core", link);
       }},
      {"a file listed twice", "is listed twice",
       [](const fs::path& app) {
         EditSealAndResign(app, [](plist_t files) {
           plist_array_append_item(files, plist_copy(plist_array_get_item(files, 0)));
         });
       }},
      {"a file left out of the seal", "is not sealed",
       [](const fs::path& app) {
         EditSealAndResign(app, [](plist_t files) { plist_array_remove_item(files, 0); });
       }},
      {"a sealed file that does not exist", "a sealed file is missing",
       [](const fs::path& app) {
         EditSealAndResign(app, [](plist_t files) {
           plist_t entry = plist_copy(plist_array_get_item(files, 1));
           plist_dict_set_item(entry, "path", plist_new_string("Contents/Resources/ghost"));
           plist_array_append_item(files, entry);
         });
       }},
      {"a signature blob of garbage", "not a CMS object",
       [](const fs::path& app) {
         const fs::path exe = app / "Contents/MacOS/Pelmark";
         std::string bytes = ReadFile(exe);
         const auto [offset, length] = SignatureBlob(bytes);
         for (std::size_t i = 0; i < length; ++i) bytes[offset + i] = static_cast<char>(i * 7 + 3);
         WriteFile(exe, bytes);
       }},
      {"a signature blob with one byte changed", "does not verify",
       [](const fs::path& app) {
         const fs::path exe = app / "Contents/MacOS/Pelmark";
         const auto [offset, length] = SignatureBlob(ReadFile(exe));
         FlipByte(exe, offset + length - 10);
       }},
      {"the signature removed", "not signed",
       [](const fs::path& app) {
         const fs::path exe = app / "Contents/MacOS/Pelmark";
         const std::string bytes = ReadFile(exe);
         WriteFile(exe, bytes.substr(0, SignatureBlob(bytes).first - 200));
       }},
      {"the executable replaced by a link to a signed copy", "main executable is missing or not a regular file",
       [](const fs::path& app) {
         fs::rename(app / "Contents/MacOS/Pelmark", app / "Contents/MacOS/Real");
         fs::create_symlink("Real", app / "Contents/MacOS/Pelmark");
       }},
      {"Contents replaced by a link out of the bundle", "Info.plist is missing",
       [](const fs::path& app) {
         fs::rename(app / "Contents", app.parent_path() / "Contents");
         fs::create_directory_symlink("../Contents", app / "Contents");
       }},
      {"Info.plist replaced by a FIFO", "Info.plist is missing",
       [](const fs::path& app) {
         fs::remove(app / "Contents/Info.plist");
         ASSERT_EQ(::mkfifo((app / "Contents/Info.plist").c_str(), 0644), 0);
       }},
      {"a FIFO among the resources", "pipe is a special file",
       [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "Contents/Resources/pipe").c_str(), 0644), 0); }},
      {"a 100 MB Info.plist", "too large",
       [](const fs::path& app) { fs::resize_file(app / "Contents/Info.plist", 100u * 1048576u); }},
  };
  for (const Case& c : cases) {
    const fs::path app = NewBundle();
    c.change(app);
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacCode(app, requirement_); }, "signature-invalid", kSignatureMessage))
        << c.name;
    EXPECT_FALSE(ToolAccepts(app, requirement_)) << c.name;
    EXPECT_THAT(Failure(app, requirement_), ::testing::HasSubstr(c.reason)) << c.name;
  }
}

// A signed seal whose path holds a NUL fails the check cleanly, never ends
// the process (libplist's copying string getter asserts on a NUL).
TEST_F(MacCodeTest, ASealedPathWithANulFailsCleanly) {
  using testing::BinaryPropertyList;
  const fs::path app = NewBundle();
  BinaryPropertyList plist;
  const std::uint32_t path_key = plist.Add(BinaryPropertyList::Ascii("path"));
  const std::uint32_t digest_key = plist.Add(BinaryPropertyList::Ascii("sha256"));
  const std::uint32_t path = plist.Add(BinaryPropertyList::Ascii(std::string("Contents/a\0b", 12)));
  const std::uint32_t digest = plist.Add(std::string("\x4F\x10\x20", 3) + std::string(32, 'a'));
  const std::uint32_t item = plist.Add(BinaryPropertyList::Dictionary({path_key, digest_key}, {path, digest}));
  const std::uint32_t files_key = plist.Add(BinaryPropertyList::Ascii("files"));
  const std::uint32_t files = plist.Add(BinaryPropertyList::Array({item}));
  const std::uint32_t root = plist.Add(BinaryPropertyList::Dictionary({files_key}, {files}));
  WriteFile(app / "Contents/_CodeSignature/CodeResources", plist.Encode(root));
  testing::Resign(app, "publisher", {"--preserve-resources"});
  const std::string failure = Failure(app, requirement_);
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(failure.find("CodeResources was modified"), std::string::npos) << "signed as it is";
}

TEST_F(MacCodeTest, OnlyThePublishersChainAndIdentifierSatisfyTheRequirement) {
  struct Case {
    const char* name;
    const char* reason;
    const char* identity;
    std::string requirement;
  };
  const MacPolicy product{std::string(config::kProductId), std::string(config::kPublisherTeamId)};
  const Case cases[] = {
      {"another team", "team is not the required one", "other-team", requirement_},
      {"a leaf without the marker extension", "leaf certificate lacks", "no-extension", requirement_},
      {"an intermediate without its marker extension", "intermediate certificate lacks", "plain-issuer", requirement_},
      {"a chain to another anchor", "does not end at the trusted anchor", "foreign-anchor", requirement_},
      {"the wrong identifier", "identifier is not the required one", "publisher", MacRequirement(product, false)},
      {"the wrong team in the requirement", "team is not the required one", "publisher", MacRequirement({kPolicy.product_id, "ZZ9ZZ9ZZ9Z"}, false)},
  };
  for (const Case& c : cases) {
    const fs::path app = NewBundle({"--identity", testing::SigningIdentityPrefix(c.identity)});
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacCode(app, c.requirement); }, "signature-invalid", kSignatureMessage))
        << c.name;
    EXPECT_FALSE(ToolAccepts(app, c.requirement)) << c.name;
    EXPECT_THAT(Failure(app, c.requirement), ::testing::HasSubstr(c.reason)) << c.name;
  }
}

TEST_F(MacCodeTest, AnyOtherRequirementFormIsRefused) {
  const fs::path app = NewBundle();
  const std::string id(config::kTestBundleIdentifier);
  const std::string team(config::kPublisherTeamId);
  const std::string tail = "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"" +
                           team + "\" and identifier \"" + id + "\"";
  const std::string forms[] = {
      "",
      "identifier \"" + id + "\"",
      "anchor apple generic",
      "anchor trusted and certificate 1[field.1.2.840.113635.100.6.2.6] exists and " + tail,
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and  " + tail,
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and " + tail + " ",
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and " + tail +
          " or identifier \"x\"",
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists or " + tail,
      "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and "
      "certificate leaf[subject.OU] = \"" + team + "\" and identifier \"" + id + "\"",
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.CN] = \"" +
          team + "\" and identifier \"" + id + "\"",
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = " +
          team + " and identifier \"" + id + "\"",
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"" +
          team + "\" and identifier \"" + id + "\" and identifier \"" + id + "\"",
  };
  ASSERT_TRUE(ToolAccepts(app, requirement_));
  for (const std::string& form : forms) {
    EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacCode(app, form); }, "signature-invalid", kSignatureMessage)) << form;
    EXPECT_FALSE(ToolAccepts(app, form)) << form;
  }
}

TEST_F(MacCodeTest, ASingleExecutableIsSignedWithoutResources) {
  const fs::path helper = dir_ / "installer-helper";
  fs::copy_file(testing::kFixtureProgram, helper);
  testing::Resign(helper, "publisher", {"--identifier", std::string(config::kTestHelperSigningIdentifier)});
  const std::string helper_requirement = MacRequirement(kPolicy, true);
  EXPECT_NO_THROW(VerifyMacCode(helper, helper_requirement));
  EXPECT_TRUE(ToolAccepts(helper, helper_requirement));
  EXPECT_EQ(testing::RunTool({helper.string()}).status, 0) << "the signed program still runs";
  EXPECT_FALSE(ToolAccepts(helper, requirement_)) << "the bundle's identifier";

  FlipByte(helper, 300);
  EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacCode(helper, helper_requirement); }, "signature-invalid"));
  EXPECT_FALSE(ToolAccepts(helper, helper_requirement));
}

TEST_F(MacCodeTest, SigningAgainReplacesTheTrailerAndKeepsTheProgram) {
  const fs::path app = NewBundle();
  const fs::path exe = app / "Contents/MacOS/Pelmark";
  const std::string program = ReadFile(testing::kFixtureProgram);
  const auto content_of = [](const std::string& bytes) {
    std::uint32_t cd_length = 0;
    for (int i = 3; i >= 0; --i) cd_length = (cd_length << 8) | static_cast<unsigned char>(bytes[bytes.size() - 16 + i]);
    return bytes.substr(0, SignatureBlob(bytes).first - cd_length);
  };
  EXPECT_EQ(content_of(ReadFile(exe)), program);
  for (int round = 0; round < 2; ++round) testing::Resign(app);
  EXPECT_EQ(content_of(ReadFile(exe)), program) << "one trailer, not three";
  EXPECT_NO_THROW(VerifyMacCode(app, requirement_));
}

TEST_F(MacCodeTest, TheUniqueIdentifierIsTheDigestOfTheCodeDirectory) {
  const fs::path app = NewBundle();
  const std::string exe = ReadFile(app / "Contents/MacOS/Pelmark");
  std::uint32_t cd_length = 0;
  for (int i = 3; i >= 0; --i) cd_length = (cd_length << 8) | static_cast<unsigned char>(exe[exe.size() - 16 + i]);
  const std::string directory = exe.substr(SignatureBlob(exe).first - cd_length, cd_length);
  ASSERT_TRUE(directory.starts_with("tq-code-directory 1\n")) << directory;

  const auto info = platform::StaticCodeCopySigningInformation(*platform::StaticCodeCreateWithPath(app));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identifier, config::kTestBundleIdentifier);
  EXPECT_EQ(info->team_identifier, config::kPublisherTeamId);
  platform::Sha256Context context;
  context.Update(directory.data(), directory.size());
  const auto digest = context.Final();
  EXPECT_EQ(info->unique, std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST_F(MacCodeTest, ToolRefusesOtherCommandLineShapes) {
  const fs::path app = NewBundle();
  const std::string r = "-R=" + requirement_;
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", "--strict", r, app}).status, 0);
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", "--strict", "-R", "=" + requirement_, app}).status, 0)
      << "the form of the administrator command line";
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", "--strict", "-R", requirement_, app}).status, 2)
      << "a requirement file is not read";
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", r, app}).status, 2);
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", "--strict", app}).status, 2);
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", "--strict", r, app, app}).status, 2);
  EXPECT_EQ(testing::RunTool({testing::kCodesign, "--verify", "--strict", r, dir_ / "missing.app"}).status, 1);
}

TEST_F(MacCodeTest, APathThatIsNotUtf8IsRefusedFirst) {
  EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacCode(dir_ / "bad\xff.app", requirement_); }, "path-invalid",
                              "路径不是 UTF-8。"));
  EXPECT_TRUE(ThrowsPreflight([&] { VerifyMacCode(dir_ / "x.app", requirement_ + "\xc3"); }, "path-invalid"));
}

}  // namespace
}  // namespace installer

