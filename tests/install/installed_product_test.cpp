#include "install/installed_product.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "preflight/install_target.h"
#include "preflight/target_lock.h"
#include "support/preflight_error_matchers.h"
#include "support/property_list_encoding.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::Caught;
using testing::WriteFile;

constexpr const char* kProduct = "velora-cindral-pelmark";
constexpr const char* kTestProduct = "velora-cindral-pelmark-installer-test";
const std::atomic<bool> kNoCancel{false};

// An Info.plist written by libplist, in XML or binary form. String values
// become strings; the value "<int>" becomes an integer, to test type checks.
std::string InfoPlist(const std::map<std::string, std::string>& values, bool binary) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : values) {
    plist_dict_set_item(dict, key.c_str(),
                        value == "<int>" ? plist_new_uint(3) : plist_new_string(value.c_str()));
  }
  std::string text = testing::EncodePropertyList(dict, binary);
  plist_free(dict);
  return text;
}

class InstalledProductTest : public ::testing::Test {
 protected:
  void SetUp() override { inspection_.target = root_ / "Apps" / "澄岚绘境.app"; }

  void MakeBundle(const std::map<std::string, std::string>& info, bool binary = false) {
    WriteFile(inspection_.target / "Contents" / "Info.plist", InfoPlist(info, binary));
    WriteFile(inspection_.target / "Contents" / "MacOS" / "app", std::string(1000, 'x'));
    WriteFile(inspection_.target / "Contents" / "Resources" / "a.png", std::string(234, 'p'));
  }

  std::uint64_t BundleBytes() {
    return fs::file_size(inspection_.target / "Contents" / "Info.plist") + 1000 + 234;
  }

  fs::path Workspace() { return InstallWorkspace(inspection_.target, kProduct); }

  nlohmann::json Journal(const std::string& old_version) {
    return {{"schema", 2},          {"product", kProduct},
            {"target", TargetLockIdentity(inspection_.target)},
            {"phase", "backup"},     {"version", "1.3.0"},
            {"seal", std::string(64, 'a')},
            {"old_inode", "1:2"},    {"new_inode", ""},
            {"old_version", old_version}, {"old_seal", std::string(64, 'b')}};
  }

  bool Read(const std::string& product = kProduct) {
    return ReadMacInstalled(inspection_, product, kNoCancel);
  }

  testing::TempDir temp_;
  const fs::path root_ = temp_.path();
  PathInspection inspection_;
};

std::map<std::string, std::string> ProductInfo(const std::string& version) {
  return {{"CFBundleIdentifier", std::string(config::kBundleIdentifier)},
          {"CFBundleShortVersionString", version}};
}

TEST_F(InstalledProductTest, NothingRecognisableReturnsFalse) {
  EXPECT_FALSE(Read()) << "missing target";
  fs::create_directories(inspection_.target);
  EXPECT_FALSE(Read()) << "empty target";
  WriteFile(inspection_.target / "Contents" / "readme.txt", "x");
  EXPECT_FALSE(Read()) << "no Info.plist";
  EXPECT_FALSE(inspection_.installed_version.has_value());
  EXPECT_EQ(inspection_.existing_bytes, 0u);
}

class EncodingTest : public InstalledProductTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EncodingTest, ReadsTheBundleVersionAndSize) {
  MakeBundle(ProductInfo("1.2.0"), GetParam());
  fs::create_symlink("/etc/passwd", inspection_.target / "Contents" / "link");
  EXPECT_TRUE(Read());
  EXPECT_EQ(inspection_.installed_version, "1.2.0");
  EXPECT_EQ(inspection_.existing_bytes, BundleBytes()) << "links are neither followed nor counted";
}

TEST_P(EncodingTest, TheReleaseVersionKeyWins) {
  auto info = ProductInfo("9.9.9");
  info["TQReleaseVersion"] = "1.2.3-beta.4";
  MakeBundle(info, GetParam());
  EXPECT_TRUE(Read());
  EXPECT_EQ(inspection_.installed_version, "1.2.3-beta.4");
}

INSTANTIATE_TEST_SUITE_P(XmlAndBinary, EncodingTest, ::testing::Bool());

TEST_F(InstalledProductTest, AnotherProductIsRefused) {
  struct Case {
    std::map<std::string, std::string> info;
    std::string product;
  };
  const std::string ours(config::kBundleIdentifier);
  const std::string test_id(config::kTestBundleIdentifier);
  const Case cases[] = {
      {{{"CFBundleIdentifier", "com.example.other"}, {"CFBundleShortVersionString", "1.0.0"}},
       kProduct},
      {{{"CFBundleIdentifier", ours}, {"CFBundleShortVersionString", "1.0.0"}}, kTestProduct},
      {{{"CFBundleIdentifier", test_id}, {"CFBundleShortVersionString", "1.0.0"}}, kProduct},
      {{{"CFBundleShortVersionString", "1.0.0"}}, kProduct},
      {{{"CFBundleIdentifier", ours}}, kProduct},
      {{{"CFBundleIdentifier", ours}, {"CFBundleShortVersionString", "<int>"}}, kProduct},
      // A present release version of the wrong type is not replaced by the
      // short version string.
      {{{"CFBundleIdentifier", ours},
        {"TQReleaseVersion", "<int>"},
        {"CFBundleShortVersionString", "1.0.0"}},
       kProduct},
  };
  for (const Case& c : cases) {
    MakeBundle(c.info);
    const PreflightError error = Caught([&] { Read(c.product); });
    EXPECT_EQ(error.code, "installed-unknown");
    EXPECT_STREQ(error.what(), "安装目录已有其他产品。");
    EXPECT_FALSE(error.retryable);
  }
  MakeBundle({{"CFBundleIdentifier", test_id}, {"CFBundleShortVersionString", "1.0.0"}});
  EXPECT_TRUE(Read(kTestProduct)) << "the test product accepts only its own identifier";

  WriteFile(inspection_.target / "Contents" / "Info.plist", "<plist><dict><key>");
  EXPECT_STREQ(Caught([&] { Read(); }).what(), "安装目录已有其他产品。") << "unreadable plist";
}

// A hostile Info.plist ends in the error for another product, never in the
// end of the process: an identifier followed by a NUL and more text must not
// pass for ours, and nesting deep enough to exhaust the stack is refused.
TEST_F(InstalledProductTest, HostileInfoPlistsAreAnotherProduct) {
  using testing::BinaryPropertyList;
  const std::string ours(config::kBundleIdentifier);
  auto info = [&](const std::string& identifier, int nesting) {
    BinaryPropertyList plist;
    std::vector<std::uint32_t> keys = {
        plist.Add(BinaryPropertyList::Ascii("CFBundleIdentifier")),
        plist.Add(BinaryPropertyList::Ascii("CFBundleShortVersionString"))};
    std::vector<std::uint32_t> values = {plist.Add(BinaryPropertyList::Ascii(identifier)),
                                         plist.Add(BinaryPropertyList::Ascii("1.0.0"))};
    std::uint32_t deep = plist.Add(BinaryPropertyList::Ascii("x"));
    for (int i = 0; i < nesting; ++i) deep = plist.Add(BinaryPropertyList::Array({deep}));
    keys.push_back(plist.Add(BinaryPropertyList::Ascii("Deep")));
    values.push_back(deep);
    return plist.Encode(plist.Add(BinaryPropertyList::Dictionary(keys, values)));
  };
  MakeBundle(ProductInfo("1.0.0"));
  const fs::path path = inspection_.target / "Contents" / "Info.plist";
  WriteFile(path, info(ours, 3));
  ASSERT_TRUE(Read()) << "the hand-made encoding is read when it is sound";

  const std::pair<const char*, std::string> cases[] = {
      {"identifier, NUL, more", info(ours + std::string("\0.evil", 6), 3)},
      {"100000 nested arrays", info(ours, 100000)},
  };
  for (const auto& [name, data] : cases) {
    WriteFile(path, data);
    const PreflightError error = Caught([&] { Read(); });
    EXPECT_EQ(error.code, "installed-unknown") << name;
    EXPECT_STREQ(error.what(), "安装目录已有其他产品。") << name;
  }
}

TEST_F(InstalledProductTest, ALinkedOversizedOrSpecialInfoPlistIsInvalid) {
  const fs::path info = inspection_.target / "Contents" / "Info.plist";
  auto expect_invalid = [&](const char* what) {
    const PreflightError error = Caught([&] { Read(); });
    EXPECT_EQ(error.code, "installed-unknown") << what;
    EXPECT_STREQ(error.what(), "应用信息文件无效。") << what;
  };
  MakeBundle(ProductInfo("1.0.0"));
  fs::rename(info, root_ / "Info.plist");
  fs::create_symlink(root_ / "Info.plist", info);
  expect_invalid("linked file");

  fs::remove(info);
  fs::rename(inspection_.target / "Contents", root_ / "Contents");
  fs::rename(root_ / "Info.plist", root_ / "Contents" / "Info.plist");
  fs::create_directory_symlink(root_ / "Contents", inspection_.target / "Contents");
  expect_invalid("linked Contents");

  fs::remove(inspection_.target / "Contents");
  std::string big = InfoPlist(ProductInfo("1.0.0"), false);
  big.append(1048577 - big.size(), '\n');
  WriteFile(info, big);
  expect_invalid("larger than 1 MiB");
  big.pop_back();
  WriteFile(info, big);
  EXPECT_TRUE(Read()) << "exactly 1 MiB is read";

  fs::remove(info);
  fs::create_directory(info);
  expect_invalid("a directory");
}

TEST_F(InstalledProductTest, AnInvalidBundleVersionIsReportedAfterItIsRecorded) {
  MakeBundle(ProductInfo("1.2"));
  const PreflightError error = Caught([&] { Read(); });
  EXPECT_EQ(error.code, "manifest-invalid");
  EXPECT_EQ(inspection_.installed_version, "1.2");
}

TEST_F(InstalledProductTest, AnInterruptedTransactionReportsThePreviousVersion) {
  MakeBundle(ProductInfo("1.2.0"));
  WriteFile(Workspace() / "journal.json", Journal("1.1.0").dump());
  WriteFile(Workspace() / "backup.app" / "Contents" / "MacOS" / "app", std::string(500, 'b'));
  EXPECT_TRUE(Read());
  EXPECT_EQ(inspection_.installed_version, "1.1.0") << "the journal, not the bundle, decides";
  EXPECT_EQ(inspection_.existing_bytes, fs::file_size(Workspace() / "journal.json") + 500);
}

TEST_F(InstalledProductTest, AnInterruptedFreshInstallHasNoVersion) {
  WriteFile(Workspace() / "journal.json", Journal("").dump());
  EXPECT_TRUE(Read());
  EXPECT_FALSE(inspection_.installed_version.has_value());
}

TEST_F(InstalledProductTest, AWorkspaceWithoutJournalIsCounted) {
  WriteFile(Workspace() / "stage.app" / "f", std::string(77, 's'));
  EXPECT_TRUE(Read());
  EXPECT_EQ(inspection_.existing_bytes, 77u);
}

TEST_F(InstalledProductTest, AJournalOfAnotherSchemaIsLeftToTheCaller) {
  nlohmann::json journal = {{"schema", 1}, {"target", "x"}, {"old", nullptr}};
  WriteFile(Workspace() / "journal.json", journal.dump());
  EXPECT_FALSE(Read());
  WriteFile(Workspace() / "journal.json", R"({"target":"x"})");
  EXPECT_FALSE(Read()) << "a journal without schema counts as schema 0";
}

TEST_F(InstalledProductTest, AJournalOfAnotherTargetOrProductIsRefused) {
  nlohmann::json journal = Journal("1.1.0");
  journal["target"] = TargetLockIdentity(root_ / "Other" / "澄岚绘境.app");
  WriteFile(Workspace() / "journal.json", journal.dump());
  PreflightError error = Caught([&] { Read(); });
  EXPECT_EQ(error.code, "installed-unknown");
  EXPECT_STREQ(error.what(), "恢复记录身份不符。");

  journal = Journal("1.1.0");
  journal["product"] = kTestProduct;
  WriteFile(Workspace() / "journal.json", journal.dump());
  EXPECT_STREQ(Caught([&] { Read(); }).what(), "恢复记录身份不符。");
}

TEST_F(InstalledProductTest, MalformedJournalsPropagateTheirErrors) {
  for (const std::string& text : {std::string("{\"schema\":2,"), std::string("{} {}"),
                                  std::string("{\"schema\":2} // note")}) {
    WriteFile(Workspace() / "journal.json", text);
    EXPECT_THROW(Read(), nlohmann::json::exception) << text;
  }
  nlohmann::json journal = Journal("1.1.0");
  journal.erase("old_version");
  WriteFile(Workspace() / "journal.json", journal.dump());
  EXPECT_THROW(Read(), nlohmann::json::exception);
  journal = Journal("1.1");
  WriteFile(Workspace() / "journal.json", journal.dump());
  EXPECT_EQ(Caught([&] { Read(); }).code, "manifest-invalid");
}

TEST_F(InstalledProductTest, JournalSizeLimitIsInclusive) {
  std::string text = Journal("1.1.0").dump();
  text.append(16384 - text.size(), ' ');
  WriteFile(Workspace() / "journal.json", text);
  EXPECT_TRUE(Read());
  EXPECT_EQ(inspection_.installed_version, "1.1.0");
  WriteFile(Workspace() / "journal.json", text + " ");
  const PreflightError error = Caught([&] { Read(); });
  EXPECT_EQ(error.code, "installed-unknown");
  EXPECT_STREQ(error.what(), "恢复记录无效。");
}

TEST_F(InstalledProductTest, LinksInPlaceOfWorkspaceOrJournalAreRefused) {
  WriteFile(root_ / "real-journal.json", Journal("1.1.0").dump());
  fs::create_directories(Workspace());
  fs::create_symlink(root_ / "real-journal.json", Workspace() / "journal.json");
  EXPECT_STREQ(Caught([&] { Read(); }).what(), "恢复记录无效。");

  fs::remove_all(Workspace());
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", Workspace());
  const PreflightError error = Caught([&] { Read(); });
  EXPECT_EQ(error.code, "installed-unknown");
  EXPECT_STREQ(error.what(), "恢复目录不能为链接。");
}

TEST_F(InstalledProductTest, CancellationStopsTheWalk) {
  MakeBundle(ProductInfo("1.2.0"));
  const std::atomic<bool> cancel{true};
  try {
    ReadMacInstalled(inspection_, kProduct, cancel);
    FAIL() << "expected cancellation";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "cancelled");
    EXPECT_STREQ(error.what(), "已取消预检。");
  }
}

// A transaction left by a run with other rights cannot be read by this
// user; the install then takes the privileged route, so it is accepted here
// with nothing filled in.
TEST_F(InstalledProductTest, AWorkspaceOfAnotherUserIsAcceptedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a directory of another user";
  WriteFile(Workspace() / "journal.json", "not even json");
  fs::permissions(Workspace(), fs::perms::owner_all);
  for (const fs::path& dir : {root_, root_ / "Apps"}) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As an unprivileged user the root-owned 0700 workspace is unreadable.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    try {
      PathInspection inspection;
      inspection.target = inspection_.target;
      const bool recognised = ReadMacInstalled(inspection, kProduct, kNoCancel);
      ::_exit(recognised && !inspection.installed_version && inspection.existing_bytes == 0 ? 0
                                                                                           : 11);
    } catch (...) {
      ::_exit(12);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace installer
