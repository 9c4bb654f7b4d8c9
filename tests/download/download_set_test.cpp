#include "download/download_set.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "preflight/digest.h"
#include "support/preflight_error_matchers.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::Caught;
using testing::WriteFile;
using testing_support::Content;

const std::atomic<bool> kNoCancel{false};

ReleaseFile FileOf(const std::string& name, const std::string& role, const std::string& bytes) {
  ReleaseFile file;
  file.name = name;
  file.role = role;
  file.url = "http://127.0.0.1:8080/packages/" + name;
  file.sha256 = Sha256(bytes);
  file.bytes = bytes.size();
  return file;
}

class DownloadSetTest : public testing_support::TempDirTest {
 protected:
  // A downloaded set of `package` whose files hold `contents`, in
  // root/payload.
  DownloadResult Downloaded(const ReleasePackage& package,
                            const std::vector<std::string>& contents) {
    auto preflight = std::make_shared<PreflightResult>();
    preflight->manifest.version = "2.1.0";
    preflight->package = package;
    DownloadResult result;
    result.preflight = preflight;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path path = root_ / "payload" / package.files[i].name;
      WriteFile(path, contents[i]);
      result.files.push_back(path);
    }
    return result;
  }

  static ReleasePackage MacPackage(const std::string& image) {
    ReleasePackage package{"macos", "arm64", "13.3", "dmg", 1, 1, {}};
    package.files.push_back(FileOf("Pelmark-2.1.0.dmg", "image", image));
    return package;
  }

  static ReleasePackage WindowsPackage(const std::string& setup, const std::string& data) {
    ReleasePackage package{"windows", "x64", "10.0.17763", "nsis", 1, 1, {}};
    package.files.push_back(FileOf("Pelmark-2.1.0.exe", "installer", setup));
    package.files.push_back(FileOf("Pelmark-2.1.0.7z", "data", data));
    return package;
  }
};

TEST_F(DownloadSetTest, UntouchedFilesPassAndProgressCoversEveryByte) {
  const std::string setup = Content(300000, 's');
  const std::string data = Content(700000, 'd');
  const DownloadResult result = Downloaded(WindowsPackage(setup, data), {setup, data});
  std::vector<double> seen;
  VerifyDownloadSet(result, kNoCancel, [&](double fraction) { seen.push_back(fraction); });
  ASSERT_FALSE(seen.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << i;
  // The first file ends at its share of the whole.
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0.3), seen.end());
  // Without a progress callback the check is the same.
  VerifyDownloadSet(result, kNoCancel, nullptr);
}

// Each case spoils a correct macOS set after the download in one way.
TEST_F(DownloadSetTest, ASpoiledSetFailsWithTheCodeOfItsFault) {
  const std::string image = Content(50000, 'i');
  struct Case {
    const char* name;
    std::function<void(DownloadResult&, const fs::path& root)> spoil;
    const char* code;
  };
  const Case cases[] = {
      {"one byte changed",
       [&](DownloadResult& r, const fs::path&) {
         std::string bytes = image;
         bytes[12345] ^= 1;
         WriteFile(r.files[0], bytes);
       },
       "artifact-changed"},
      {"one byte appended",
       [&](DownloadResult& r, const fs::path&) { WriteFile(r.files[0], image + "x"); },
       "artifact-changed"},
      {"one byte cut",
       [&](DownloadResult& r, const fs::path&) { WriteFile(r.files[0], image.substr(1)); },
       "artifact-changed"},
      {"file removed", [](DownloadResult& r, const fs::path&) { fs::remove(r.files[0]); },
       "install-path"},
      {"directory reached through a link",
       [](DownloadResult& r, const fs::path& root) {
         fs::create_directory_symlink(root / "payload", root / "linked");
         r.files[0] = root / "linked" / r.files[0].filename();
       },
       "install-path"},
      {"file is a link to the right bytes",
       [](DownloadResult& r, const fs::path& root) {
         fs::rename(r.files[0], root / "elsewhere");
         fs::create_symlink(root / "elsewhere", r.files[0]);
       },
       "install-path"},
      {"file has a second hard link",
       [](DownloadResult& r, const fs::path& root) {
         fs::create_hard_link(r.files[0], root / "second");
       },
       "install-path"},
      {"relative path",
       [](DownloadResult& r, const fs::path& root) {
         ASSERT_EQ(::chdir(root.c_str()), 0);
         r.files[0] = fs::path("payload") / r.files[0].filename();
       },
       "install-contract"},
      {"another name than the manifest's",
       [](DownloadResult& r, const fs::path&) {
         const fs::path other = r.files[0].parent_path() / "Other-2.1.0.dmg";
         fs::rename(r.files[0], other);
         r.files[0] = other;
       },
       "install-contract"},
      {"no preflight", [](DownloadResult& r, const fs::path&) { r.preflight.reset(); },
       "install-contract"},
      {"no files", [](DownloadResult& r, const fs::path&) { r.files.clear(); },
       "install-contract"},
      {"one path too many",
       [](DownloadResult& r, const fs::path&) { r.files.push_back(r.files[0]); },
       "install-contract"},
  };
  const fs::path cwd = fs::current_path();
  for (const Case& c : cases) {
    testing::TempDir dir;
    const fs::path saved_root = root_;
    root_ = dir.path();
    DownloadResult result = Downloaded(MacPackage(image), {image});
    VerifyDownloadSet(result, kNoCancel, nullptr);  // correct before it is spoiled
    c.spoil(result, root_);
    EXPECT_EQ(Caught([&] { VerifyDownloadSet(result, kNoCancel, nullptr); }).code, c.code)
        << c.name;
    fs::current_path(cwd);
    root_ = saved_root;
  }
}

TEST_F(DownloadSetTest, PackagesOfAnUnknownShapeBreakTheContract) {
  const std::string a = Content(1000, 'a');
  const std::string b = Content(2000, 'b');
  struct Case {
    const char* name;
    ReleasePackage package;
    std::vector<std::string> contents;
  };
  ReleasePackage mac_two = MacPackage(a);
  mac_two.files.push_back(FileOf("Extra-2.1.0.dmg", "image", b));
  ReleasePackage dmg_for_windows = MacPackage(a);
  dmg_for_windows.platform = "windows";
  ReleasePackage mac_x64 = MacPackage(a);
  mac_x64.arch = "x64";
  ReleasePackage nsis_arm64 = WindowsPackage(a, b);
  nsis_arm64.arch = "arm64";
  const Case cases[] = {
      {"macOS package with two files", mac_two, {a, b}},
      {"dmg package for windows", dmg_for_windows, {a}},
      {"macOS package for x64", mac_x64, {a}},
      {"windows package for arm64", nsis_arm64, {a, b}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    root_ = dir.path();
    const DownloadResult result = Downloaded(c.package, c.contents);
    EXPECT_EQ(Caught([&] { VerifyDownloadSet(result, kNoCancel, nullptr); }).code,
              "install-contract")
        << c.name;
  }
}

TEST_F(DownloadSetTest, FilesInDifferentDirectoriesBreakTheContract) {
  const std::string setup = Content(1000, 's');
  const std::string data = Content(2000, 'd');
  DownloadResult result = Downloaded(WindowsPackage(setup, data), {setup, data});
  const fs::path moved = root_ / "other" / result.files[1].filename();
  fs::create_directories(moved.parent_path());
  fs::rename(result.files[1], moved);
  result.files[1] = moved;
  EXPECT_EQ(Caught([&] { VerifyDownloadSet(result, kNoCancel, nullptr); }).code,
            "install-contract");
}

TEST_F(DownloadSetTest, ARaisedCancelFlagStopsTheHashing) {
  const std::string image = Content(2 << 20, 'c');
  const DownloadResult result = Downloaded(MacPackage(image), {image});
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(Caught([&] { VerifyDownloadSet(result, cancel, nullptr); }).code, "cancelled");
}

}  // namespace
}  // namespace installer
