/*
 * Runs InspectPaths against a temporary tree. Each case sets the fixture's location, cache and
 * host, then checks the PathInspection returned or the PreflightError thrown. Cases cover lexical
 * checks, links and nesting between target and cache, and installed bundles or interrupted
 * workspaces with their journals. They also cover pruning old downloads, permissions for user
 * 65534 and cancellation mid-walk. Inspection is expected to create nothing and to leave foreign
 * content and recovery data in place.
 */
#include "preflight/path_inspection.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/build_config.h"
#include "app/preflight_error.h"
#include "download/download_cache.h"
#include "preflight/install_target.h"
#include "preflight/target_lock.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::WriteFile;

constexpr const char* kProduct = "velora-cindral-pelmark";
constexpr const char* kNested = "缓存与产品目录不能互相嵌套。";
// This flag is never set, so inspections that take it run until they finish or fail.
const std::atomic<bool> kNoCancel{false};

// Builds a minimal Info.plist holding only the bundle identifier and short version string. The
// identifier decides whether a bundle is the product's, and the version is reported as installed.
std::string InfoPlist(const std::string& identifier, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
         "</dict></plist>\n";
}

class PathInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every case runs as macOS on arm64 unless changed. The location and cache are only named
    // here; nothing is created on disk.
    host_ = Host{"macos", "arm64", "14.5"};
    location_ = root_ / "Apps";
    cache_ = root_ / "cache";
  }

  fs::path Target() { return location_ / "澄岚绘境.app"; }

  // The location is passed as text, as typed, so the lexical rules apply to it.
  PathInspection Inspect(const std::string& manifest_text = "",
                         const std::atomic<bool>& cancel = kNoCancel) {
    return InspectPaths(location_.string(), cache_, host_, cancel, kProduct, manifest_text);
  }

  // The error of Inspect, with code "" when it succeeded.
  PreflightError Refusal() {
    try {
      Inspect();
    } catch (const PreflightError& error) {
      return error;
    }
    return PreflightError("", "", false);
  }

  testing::TempDir temp_;
  // Members are built in declaration order, so temp_ exists before its path is copied here.
  const fs::path root_ = temp_.path();
  Host host_;
  fs::path location_;
  fs::path cache_;
};

TEST_F(PathInspectionTest, AFreshTargetUnderAWritableParent) {
  const PathInspection paths = Inspect();
  EXPECT_EQ(paths.target, Target());
  EXPECT_EQ(paths.cache_dir, cache_);
  EXPECT_FALSE(paths.needs_authorization);
  EXPECT_EQ(paths.existing_bytes, 0u);
  EXPECT_FALSE(paths.installed_version.has_value());
  EXPECT_FALSE(paths.target_volume.id.empty());
  // Target and cache lie in the same temporary tree, so they share a volume id even though neither
  // exists yet.
  EXPECT_EQ(paths.target_volume.id, paths.cache_volume.id);
  EXPECT_FALSE(paths.temp_volume.id.empty());
  EXPECT_FALSE(fs::exists(location_)) << "inspection creates nothing";
}

TEST_F(PathInspectionTest, TheTargetIsLexicallyNormalisedAndTheTestProductHasItsBundle) {
  // Doubled and trailing separators are normalised away, and the test product identity gets its
  // own bundle name.
  const PathInspection paths =
      InspectPaths(root_.string() + "//Apps/", cache_, host_, kNoCancel,
                   "velora-cindral-pelmark-installer-test", "");
  EXPECT_EQ(paths.target, root_ / "Apps" / "VeloraInstallerTest.app");
}

TEST_F(PathInspectionTest, InvalidLocationsAreRefusedFirst) {
  // "a" does not exist, so this refusal comes from the lexical rule before any file system check.
  location_ = root_ / "a" / ".." / "b";
  EXPECT_EQ(Refusal().code, "path-invalid");
}

TEST_F(PathInspectionTest, LinksInTheTargetOrCachePathAreRefused) {
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  location_ = root_ / "link" / "Apps";
  // A link anywhere above the location fails as "path-link".
  PreflightError error = Refusal();
  EXPECT_EQ(error.code, "path-link");
  EXPECT_STREQ(error.what(), "安装目录不能经过符号链接或重解析点。");

  location_ = root_ / "Apps";
  cache_ = root_ / "link" / "cache";
  // The same link above the cache fails as "cache-invalid", and the message embeds the cache path
  // as given.
  error = Refusal();
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_EQ(std::string(error.what()),
            "下载缓存目录 " + cache_.string() +
                " 经过符号链接或目录联接。请点击重试，选择“更换下载缓存目录”。");

  cache_ = "relative/cache";
  error = Refusal();
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_STREQ(error.what(), "缓存目录必须是绝对路径。");

  cache_ = root_ / "cache";
  fs::create_directories(root_ / "real" / "downloads-v1");
  fs::create_directories(cache_);
  // Only the versioned downloads-v1 subdirectory is a link, yet that alone fails with its own
  // message.
  fs::create_directory_symlink(root_ / "real" / "downloads-v1", cache_ / "downloads-v1");
  error = Refusal();
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_STREQ(error.what(), "下载缓存目录不能是链接或重解析点。");
}

TEST_F(PathInspectionTest, CacheAndTargetMustNotNest) {
  const fs::path target = Target();
  // Each cache is the target, inside it, its parent, an ancestor, the target in another case, or a
  // path with a "." element inside the target. Every one must be refused as nested.
  for (const fs::path& cache :
       {target, target / "Contents" / "cache", location_, root_,
        location_ / "澄岚绘境.APP",             // the same directory by identity
        location_ / "澄岚绘境.app" / "." / "x"}) {
    cache_ = cache;
    const PreflightError error = Refusal();
    EXPECT_EQ(error.code, "cache-invalid") << cache;
    EXPECT_STREQ(error.what(), kNested) << cache;
  }
  // The same directory written in another Unicode normalisation form.
  location_ = root_ / "Caf\u00e9";
  // The location is in precomposed form and the cache in decomposed form, so containment must be
  // judged after normalisation.
  cache_ = root_ / "Cafe\u0301" / "澄岚绘境.app" / "cache";
  EXPECT_STREQ(Refusal().what(), kNested);

  // Siblings whose names share a prefix are not nested.
  location_ = root_ / "A" / "app";
  // These names share only a prefix with app or the bundle. Containment goes by whole elements, so
  // they pass.
  for (const fs::path& cache : {root_ / "A" / "app2", root_ / "A" / "ap",
                                root_ / "A" / "app" / "澄岚绘境.app2"}) {
    cache_ = cache;
    EXPECT_EQ(Refusal().code, "") << cache;
  }
}

TEST_F(PathInspectionTest, AnEmptyDirectoryIsFreshAndForeignContentIsRefused) {
  fs::create_directories(Target());
  // An existing empty bundle directory counts as a fresh target.
  EXPECT_EQ(Refusal().code, "");
  WriteFile(Target() / "notes.txt", "someone else's");
  const PreflightError error = Refusal();
  EXPECT_EQ(error.code, "installed-unknown");
  EXPECT_STREQ(error.what(), "安装目录已有内容，但缺少有效的产品安装记录。请选择空目录。");
  EXPECT_TRUE(fs::exists(Target() / "notes.txt"));
}

TEST_F(PathInspectionTest, AnInstalledBundleIsRecognised) {
  WriteFile(Target() / "Contents" / "Info.plist",
            InfoPlist(std::string(config::kBundleIdentifier), "1.0.2"));
  WriteFile(Target() / "Contents" / "MacOS" / "app", std::string(4096, 'x'));
  const PathInspection paths = Inspect();
  EXPECT_EQ(paths.installed_version, "1.0.2");
  // existing_bytes sums the bundle's files: 4096 for the binary plus the plist's own size.
  EXPECT_EQ(paths.existing_bytes, 4096 + fs::file_size(Target() / "Contents" / "Info.plist"));

  WriteFile(Target() / "Contents" / "Info.plist", InfoPlist("com.example.editor", "1.0.2"));
  // A bundle with another identifier is refused even at the same version.
  const PreflightError error = Refusal();
  EXPECT_EQ(error.code, "installed-unknown");
  EXPECT_STREQ(error.what(), "安装目录已有其他产品。");
}

TEST_F(PathInspectionTest, AnInterruptedTransactionWithoutJournalIsCounted) {
  const fs::path workspace = InstallWorkspace(Target(), kProduct);
  WriteFile(workspace / "stage.app" / "Contents" / "x", std::string(300, 's'));
  const PathInspection paths = Inspect();
  // Without a journal, the staged 300 bytes are counted, but no version is taken from the
  // workspace.
  EXPECT_EQ(paths.existing_bytes, 300u);
  EXPECT_FALSE(paths.installed_version.has_value());
}

TEST_F(PathInspectionTest, AnOlderJournalGivesThePreviousVersionOrStopsEverything) {
  const fs::path workspace = InstallWorkspace(Target(), kProduct);
  // A schema 1 journal whose target matches TargetLockIdentity and whose "old" holds 1.0.1 reports
  // that version.
  nlohmann::json journal = {{"schema", 1},
                            {"target", TargetLockIdentity(Target())},
                            {"old", {{"version", "1.0.1"}}}};
  WriteFile(workspace / "journal.json", journal.dump());
  WriteFile(workspace / "backup.app" / "f", std::string(10, 'b'));
  PathInspection paths = Inspect();
  EXPECT_EQ(paths.installed_version, "1.0.1");
  // Both the 10 backup bytes and the journal file itself are counted.
  EXPECT_EQ(paths.existing_bytes, 10 + fs::file_size(workspace / "journal.json"));

  journal["old"] = nullptr;
  WriteFile(workspace / "journal.json", journal.dump());
  // A null "old" means nothing was installed before.
  EXPECT_FALSE(Inspect().installed_version.has_value());

  // Each change breaks one rule: another target, a two-part version, an "old" without a version,
  // or no target. All must stop with the same message.
  for (auto change : {+[](nlohmann::json& j) { j["target"] = "/somewhere/else.app"; },
                      +[](nlohmann::json& j) { j["old"] = {{"version", "1.0"}}; },
                      +[](nlohmann::json& j) { j["old"] = {{"name", "x"}}; },
                      +[](nlohmann::json& j) { j.erase("target"); }}) {
    nlohmann::json bad = journal;
    change(bad);
    WriteFile(workspace / "journal.json", bad.dump());
    const PreflightError error = Refusal();
    EXPECT_EQ(error.code, "installed-unknown") << bad.dump();
    EXPECT_STREQ(error.what(), "恢复记录无效，请保留现场。") << bad.dump();
  }
  WriteFile(workspace / "journal.json", "{\"schema\":1,");
  EXPECT_STREQ(Refusal().what(), "恢复记录无效，请保留现场。");
  EXPECT_TRUE(fs::exists(workspace / "backup.app" / "f")) << "the scene is kept";
}

TEST_F(PathInspectionTest, LinksAndSpecialFilesInsideAnOlderWorkspaceAreRefused) {
  const fs::path workspace = InstallWorkspace(Target(), kProduct);
  WriteFile(workspace / "journal.json",
            nlohmann::json({{"schema", 1}, {"target", TargetLockIdentity(Target())},
                            {"old", nullptr}})
                .dump());
  // Inside an older workspace, a link and a FIFO are both "cache-invalid", but with different
  // messages.
  fs::create_symlink("/etc", workspace / "link");
  PreflightError error = Refusal();
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_STREQ(error.what(), "缓存包含链接或重解析点。");
  // The link is removed first so the FIFO case is not masked by it.
  fs::remove(workspace / "link");
  ASSERT_EQ(::mkfifo((workspace / "fifo").c_str(), 0600), 0);
  error = Refusal();
  EXPECT_EQ(error.code, "cache-invalid");
  EXPECT_STREQ(error.what(), "缓存包含特殊文件。");
}

TEST_F(PathInspectionTest, KnownManifestTextPrunesTheTargetsOldDownloads) {
  PreflightResult old_release;
  old_release.manifest.version = "1.0.0";
  old_release.manifest_text = "{\"manifest\":\"old\"}";
  old_release.package = {"macos", "arm64", "13.3", "dmg", 1, 1, {}};
  old_release.package.files.push_back(
      {"Pelmark-1.0.0.dmg", "image", "http://127.0.0.1/r/Pelmark-1.0.0.dmg",
       std::string(64, '0'), 100});
  old_release.paths.target = Target();
  old_release.paths.cache_dir = cache_;
  // Caches an earlier release with one file for this target and cache directory. Prepare is
  // expected to return false, and Close leaves the record file the pruning checks look for.
  DownloadCache cache(old_release, 0);
  ASSERT_FALSE(cache.Prepare(kNoCancel));
  cache.Close();
  ASSERT_TRUE(fs::exists(cache.record_path));

  Inspect();
  EXPECT_TRUE(fs::exists(cache.record_path)) << "no manifest text, no pruning";
  Inspect("{\"manifest\":\"new\"}");
  // With new manifest text, both the record and the partial download are removed.
  EXPECT_FALSE(fs::exists(cache.record_path));
  EXPECT_FALSE(fs::exists(cache.partial_path));
}

// Runs `body` in a child process as the unprivileged user 65534 and
// returns its exit status.
template <typename Fn>
int RunAsNobody(Fn&& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped before the user, because after setuid a non-root process can no longer
    // change its group. A failure of either call exits with 100.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    // _exit skips destructors and atexit handlers in the forked copy. 101 marks a preflight error
    // and 102 any other exception, each printed to stderr.
    try {
      ::_exit(body());
    } catch (const PreflightError& error) {
      std::fprintf(stderr, "%s: %s\n", error.code.c_str(), error.what());
      ::_exit(101);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      ::_exit(102);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal gives -1, which never matches an expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void OpenForEveryone(const fs::path& dir) {
  // Gives mode 0755: the owner keeps full access and user 65534 can list and enter.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(PathInspectionTest, UnwritableLocationsAndCachesForAnOrdinaryUser) {
  // Acting as user 65534 needs root, so other runs skip.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenForEveryone(root_);
  fs::create_directories(location_);
  OpenForEveryone(location_);
  fs::create_directories(cache_);
  // The cache is 65534's and writable for it. The location stays root's, so only authorization
  // should be needed.
  ASSERT_EQ(::chown(cache_.c_str(), 65534, 65534), 0);
  // The location belongs to root: an ordinary user needs authorization.
  EXPECT_EQ(RunAsNobody([&] { return Inspect().needs_authorization ? 0 : 1; }), 0);

  // Handing the cache back to root makes it unwritable for 65534, and that is refused rather than
  // left to authorization.
  ASSERT_EQ(::chown(cache_.c_str(), 0, 0), 0);
  EXPECT_EQ(RunAsNobody([&] {
              try {
                Inspect();
              } catch (const PreflightError& error) {
                // The child returns 0 for the expected error, 1 for another error and 2 when
                // inspection succeeded.
                return error.code == "cache-unwritable" &&
                               std::string(error.what()) == "下载缓存目录不可写。"
                           ? 0
                           : 1;
              }
              return 2;
            }),
            0);
}

TEST_F(PathInspectionTest, AWorkspaceOfAnotherUserIsAcceptedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenForEveryone(root_);
  fs::create_directories(location_);
  OpenForEveryone(location_);
  fs::create_directories(cache_);
  ASSERT_EQ(::chown(cache_.c_str(), 65534, 65534), 0);
  const fs::path workspace = InstallWorkspace(Target(), kProduct);
  WriteFile(workspace / "journal.json", "{\"schema\":2}");
  // Owner-only permissions keep 65534 out of the workspace, so its journal cannot be read.
  // Inspection is still expected to succeed, with no version and no bytes counted.
  fs::permissions(workspace, fs::perms::owner_all);
  EXPECT_EQ(RunAsNobody([&] {
              const PathInspection paths = Inspect();
              return !paths.installed_version && paths.existing_bytes == 0 &&
                             paths.needs_authorization
                         ? 0
                         : 1;
            }),
            0);
}

TEST_F(PathInspectionTest, AnUnreadablePartOfAWorkspaceIsPathInaccessible) {
  const fs::path workspace = InstallWorkspace(Target(), kProduct);
  WriteFile(workspace / "stage.app" / "f", "x");
  // With no permissions the stage directory cannot be listed, which must surface as
  // "path-inaccessible".
  fs::permissions(workspace / "stage.app", fs::perms::none);
  auto check = [&] {
    try {
      Inspect();
    } catch (const PreflightError& error) {
      return error.code == "path-inaccessible" &&
                     std::string(error.what()) == "无法读取安装目录或缓存的空间、权限和文件信息。"
                 ? 0
                 : 1;
    }
    return 2;
  };
  // Root ignores permission bits, so as root the check runs as 65534 with the outer directories
  // opened. Otherwise the current user is already blocked.
  if (::geteuid() == 0) {
    for (const fs::path& dir : {root_, location_, workspace}) OpenForEveryone(dir);
    fs::create_directories(cache_);
    ASSERT_EQ(::chown(cache_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RunAsNobody(check), 0);
  } else {
    EXPECT_EQ(check(), 0);
  }
  // Access is restored so the temporary directory can be listed and removed afterwards.
  fs::permissions(workspace / "stage.app", fs::perms::owner_all);
}

TEST_F(PathInspectionTest, CancellationDuringALargeWalkStopsIt) {
  const fs::path workspace = InstallWorkspace(Target(), kProduct);
  const fs::path big = workspace / "stage.app";
  fs::create_directories(big);
  // 20000 files keep the walk busy long enough for the flag to be set while listing.
  for (int i = 0; i < 20000; ++i) {
    std::ofstream(big / std::to_string(i)) << 'x';
  }
  // The walk opens the big directory; from then on the flag is set while
  // it is still busy listing the files.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_OPEN fires when the walk opens the big directory.
  ASSERT_GE(::inotify_add_watch(watch, big.c_str(), IN_OPEN), 0);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    alignas(struct inotify_event) char buffer[4096];
    struct pollfd ready = {watch, POLLIN, 0};
    // The thread waits up to 30000 ms for that event. Without it the flag stays false and the code
    // check fails.
    if (::poll(&ready, 1, 30000) == 1 && ::read(watch, buffer, sizeof buffer) > 0) cancel = true;
  });
  // An empty code here makes a run that never throws fail the checks below.
  PreflightError error("", "", false);
  try {
    Inspect("", cancel);
  } catch (const PreflightError& e) {
    error = e;
  }
  // The thread is joined before the descriptor is closed, so it never polls a closed descriptor.
  canceller.join();
  ::close(watch);
  EXPECT_EQ(error.code, "cancelled");
  EXPECT_STREQ(error.what(), "已取消预检。");
}

}  // namespace
}  // namespace installer
