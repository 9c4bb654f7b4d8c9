// The macOS backend as the installer runs it: real signed bundles in real
// squashfs images, attached with the build's hdiutil stand-in, installed as
// the unprivileged test account (the backend refuses root), through the
// privileged helper and sudo where the account cannot write, and driven by
// the install service in the event loop from a download the real download
// service fetched from the local release server. Every test ends with no
// mounted volume, no private image or helper directory and no running
// application of its targets, checked and cleaned from the parent process.
#include "install/mac_backend.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "app/installer_state.h"
#include "download/download_service.h"
#include "install/install_service.h"
#include "install/mac_bundle.h"
#include "install/mac_image.h"
#include "manifest/manifest_parser.h"
#include "preflight/digest.h"
#include "preflight/install_target.h"
#include "preflight/target_lock.h"
#include "support/disk_image.h"
#include "support/event_loop.h"
#include "support/fixture_process.h"
#include "support/hex_sha256.h"
#include "support/preflight_error_matchers.h"
#include "support/release_server.h"
#include "support/signed_bundle.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ThrowsPreflight;

constexpr const char* kBundle = "VeloraInstallerTest.app";
constexpr const char* kArch = "x86_64";
const std::atomic<bool> kNoCancel{false};

MacPolicy TestPolicy() {
  return MacPolicy{std::string(config::kTestProductId), std::string(config::kPublisherTeamId)};
}

std::string ImageName(const std::string& version) { return "Pelmark-" + version + ".dmg"; }

// Waits short enough for tests: the fixture application quits at once on
// request and has started once it is still running after the settling time.
ApplicationWaits ShortWaits() {
  ApplicationWaits waits;
  waits.quit_timeout = std::chrono::seconds(5);
  waits.launch_timeout = std::chrono::seconds(10);
  waits.launch_settling = std::chrono::milliseconds(300);
  return waits;
}

std::unique_ptr<MacBackend> Backend(const fs::path& helper = "/nonexistent/installer-helper") {
  auto backend = std::make_unique<MacBackend>(TestPolicy(), helper);
  backend->waits = ShortWaits();
  return backend;
}

// A download result as the download service hands it over, for an image
// that is already in place.
DownloadResult HandDownload(const fs::path& image, const fs::path& target,
                            const std::string& version,
                            const std::string& product = std::string(config::kTestProductId)) {
  auto preflight = std::make_shared<PreflightResult>();
  preflight->manifest.version = version;
  preflight->manifest.product = product;
  preflight->package.platform = "macos";
  preflight->package.arch = kArch;
  preflight->package.format = "dmg";
  ReleaseFile file;
  file.name = image.filename().string();
  file.role = "image";
  std::error_code ignored;
  if (fs::exists(image, ignored)) {
    file.sha256 = testing::HexSha256(ReadFile(image));
    file.bytes = fs::file_size(image);
  } else {
    file.sha256 = std::string(64, '0');
    file.bytes = 1;
  }
  preflight->package.files.push_back(file);
  preflight->paths.target = target;
  preflight->install_action = "fresh";
  return DownloadResult{preflight, {image}};
}

// True once `pid` has ended: gone, or a zombie nobody has reaped yet (the
// launched application is a child of this process).
bool Ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end_of_name = stat.rfind(')');
  return end_of_name == std::string::npos || stat.compare(end_of_name, 3, ") Z") == 0;
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// The install service with the real backend on this process's event loop,
// recording the stages it publishes.
struct ServiceRun {
  explicit ServiceRun(std::unique_ptr<MacBackend> backend)
      : service(state, std::move(backend), true) {
    state.on_change = [this] {
      const Stage stage = state.status.stage;
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    };
    service.on_finished = [this] { ++finished; };
    service.on_launched = [this] { ++launched; };
  }
  // Starts `result` and runs the loop until its final outcome.
  bool Run(const DownloadResult& result) {
    stages.clear();
    const int before = finished;
    service.Start(std::make_shared<const DownloadResult>(result));
    return testing::RunEventLoopUntil([&] { return finished > before; },
                                      std::chrono::seconds(60));
  }
  bool Saw(Stage stage) const {
    for (Stage seen : stages) {
      if (seen == stage) return true;
    }
    return false;
  }

  InstallerState state;
  InstallService service;
  std::vector<Stage> stages;
  int finished = 0;
  int launched = 0;
};

// Downloads the release that `server` serves with the real download
// service, for `target`, into `cache`. Null (with a test failure) when the
// download did not complete.
std::shared_ptr<const DownloadResult> Download(const testing::ReleaseServer& server,
                                               const fs::path& target, const fs::path& cache,
                                               const std::string& action) {
  const testing::ReleaseServer::Reply reply = server.Fetch(testing::ReleaseServer::kFeedPath);
  EXPECT_EQ(reply.status, 200);
  auto preflight = std::make_shared<PreflightResult>();
  preflight->manifest = ParseManifest(reply.body, true, std::string(config::kTestProductId));
  preflight->package = preflight->manifest.packages.at(0);
  preflight->manifest_text = reply.body;
  preflight->paths.target = target;
  preflight->paths.cache_dir = cache;
  preflight->install_action = action;

  DownloadOptions options;
  options.test_mode = true;
  options.api_origin = server.Origin();
  options.retry_delay_ms = 50;
  InstallerState state;
  DownloadService service(state, options);
  std::shared_ptr<const DownloadResult> downloaded;
  int finished = 0;
  service.on_downloaded = [&](std::shared_ptr<const DownloadResult> result) {
    downloaded = std::move(result);
  };
  service.on_finished = [&] { ++finished; };
  service.Start(preflight);
  EXPECT_TRUE(testing::RunEventLoopUntil([&] { return finished > 0; }, std::chrono::seconds(60)));
  EXPECT_TRUE(downloaded) << "the download ended at stage " << static_cast<int>(state.status.stage)
                          << " " << state.status.code << " " << Utf8(state.status.message);
  return downloaded;
}

class MacBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
    // Root lays out root-owned folders and hands the account its own; each
    // body then runs as the account.
    if (geteuid() != 0) GTEST_SKIP() << "the fixtures need the tests to run as root";
    testing::InitializeToolkit();
    account_ = *testing::FindTestAccount();
    fs::permissions(dir_.path(), fs::perms(0755));
    // The account's own folder, and one of root's as /Applications is.
    home_ = dir_ / "home";
    AccountDirectory(home_);
    fs::create_directories(dir_ / "Applications");
    fs::permissions(dir_ / "Applications", fs::perms(0755));
    set_up_ = true;
  }

  // Nothing of this test's targets may be left: no application running
  // from them, no mounted volume, no private image or helper directory.
  // What a failed test left is removed (as root) so the machine stays clean.
  void TearDown() override {
    if (!set_up_) return;
    EXPECT_EQ(testing::KillProcessesUnder(dir_.path()), 0) << "an application was left running";
    std::vector<std::string> prefixes;
    for (const fs::path& target : targets_) {
      for (const uid_t uid : {account_.uid, uid_t{0}, uid_t{65534}}) {
        prefixes.push_back("velora-image-" + std::to_string(uid) + "-" +
                           Sha256(TargetLockIdentity(target)).substr(0, 24) + "-");
      }
    }
    for (const std::string& prefix : prefixes) {
      const auto mounts = testing::MountPointsStartingWith("/tmp/" + prefix);
      EXPECT_TRUE(mounts.empty()) << "a volume was left mounted: " << mounts.front();
      for (const std::string& mount : mounts) {
        testing::RunCommand({"/usr/bin/fusermount3", "-u", "-z", mount});
      }
      for (const std::string& name : testing::TempEntriesStartingWith(prefix)) {
        ADD_FAILURE() << "left behind: /tmp/" << name;
        std::error_code ignored;
        fs::remove_all(fs::path("/tmp") / name, ignored);
      }
    }
    EXPECT_TRUE(testing::LingeringTempEntries("velora-helper-", helper_dirs_).empty())
        << "a helper staging or root directory was left behind";
    // The lock files of the image and the transaction stay by design (a
    // lock file removed while another run opens it would split the lock);
    // these targets are gone with the test, so their locks go too.
    for (const fs::path& target : targets_) {
      for (const char* key : {".macos-image", ".macos-executor"}) {
        std::error_code ignored;
        fs::remove("/tmp/velora-cindral-pelmark-installer-" +
                       Sha256(TargetLockIdentity(target / key)) + ".lock",
                   ignored);
      }
    }
  }

  // A directory of the test account (mode 0755), with its parents.
  void AccountDirectory(const fs::path& path) const {
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0755));
    if (chown(path.c_str(), account_.uid, account_.gid) != 0) {
      throw std::runtime_error("chown " + path.string() + ": " + std::strerror(errno));
    }
  }

  void ChownTree(const fs::path& root, uid_t uid, gid_t gid) const {
    ASSERT_EQ(lchown(root.c_str(), uid, gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      ASSERT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
  }

  // The install target inside `parent`, remembered for the final checks.
  fs::path Target(const fs::path& parent) {
    const fs::path target = parent / "VeloraInstallerTest" / kBundle;
    targets_.push_back(target);
    return target;
  }

  // A signed bundle of `version` whose program keeps running until asked to
  // quit, packed into the image `image`; `change` may alter the bundle first
  // (it is signed again afterwards).
  void MakeImage(const fs::path& image, const std::string& version,
                 const std::function<void(const fs::path& bundle)>& change = {}) {
    const fs::path source = dir_ / ("source-" + std::to_string(images_++));
    const fs::path bundle = testing::MakeSignedBundle(
        source / kBundle, {"--version", version, "--program", INSTALLER_FIXTURE_APP_RUNS});
    if (change) change(bundle);
    fs::create_directories(image.parent_path());
    testing::MakeDiskImage(source, image);
    fs::permissions(image, fs::perms(0644));
    fs::remove_all(source);
  }

  // An image of `version` in a download folder of the account.
  fs::path AccountImage(const std::string& name, const std::string& version,
                        const std::function<void(const fs::path& bundle)>& change = {}) {
    const fs::path folder = home_ / "downloads" / name;
    AccountDirectory(folder);
    const fs::path image = folder / ImageName(version);
    MakeImage(image, version, change);
    EXPECT_EQ(chown(image.c_str(), account_.uid, account_.gid), 0);
    return image;
  }

  // A release server serving `version` with its image.
  std::unique_ptr<testing::ReleaseServer> Server(const std::string& version) {
    testing::ReleaseServer::Options options;
    options.version = version;
    options.product = std::string(config::kTestProductId);
    auto server = std::make_unique<testing::ReleaseServer>(options);
    EXPECT_TRUE(server->ok());
    MakeImage(server->files_dir() / "macos" / kArch / ImageName(version), version);
    return server;
  }

  // The helper program signed as the publisher's helper, where the account
  // can read it.
  fs::path SignedHelper() {
    const fs::path helper = dir_ / "installer-helper";
    fs::copy_file(INSTALLER_HELPER_PROGRAM, helper);
    testing::Resign(helper, "publisher",
                    {"--identifier", std::string(config::kTestHelperSigningIdentifier)});
    fs::permissions(helper, fs::perms(0755));
    return helper;
  }

  testing::TempDir dir_;
  testing::TestAccount account_;
  fs::path home_;
  std::vector<fs::path> targets_;
  std::vector<std::string> helper_dirs_ = testing::TempEntriesStartingWith("velora-helper-");
  int images_ = 0;
  bool set_up_ = false;
};

TEST_F(MacBackendTest, PrepareRefusesRaisedRightsBeforeTouchingTheDownload) {
  const uid_t nobody = testing::FindAccount("nobody")->uid;
  struct Case {
    const char* name;
    uid_t real;
    uid_t effective;
  };
  const std::vector<Case> cases = {
      {"root", 0, 0},
      {"the account with root's effective id", account_.uid, 0},
      {"the account with another effective id", account_.uid, nobody},
  };
  // The download names a file that does not exist: had it been looked at,
  // the error would be the download's own.
  const DownloadResult download =
      HandDownload(home_ / "missing" / ImageName("2.1.0"), Target(home_), "2.1.0");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setresuid(test.real, test.effective, 0) != 0) _exit(3);
      const auto backend = Backend();
      const bool refused = ThrowsPreflight(
          [&] { backend->Prepare(download, kNoCancel); }, "installer-privilege",
          "安装器必须以普通用户运行。");
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "Prepare did not refuse with installer-privilege (status " << status << ")";
  }
}

TEST_F(MacBackendTest, NeedsAuthorizationWhereverTheAccountCannotWrite) {
  const MacPolicy policy = TestPolicy();
  struct Case {
    const char* name;
    // Lays out the case under `root` (made by root) and returns its target.
    std::function<fs::path(const fs::path& root)> layout;
    bool needs;
  };
  const auto bundle_of_account = [&](const fs::path& root) {
    AccountDirectory(root);
    const fs::path target = Target(root);
    fs::create_directories(target / "Contents/MacOS");
    fs::create_directories(target / "Contents/Resources/nested");
    ChownTree(root, account_.uid, account_.gid);
    return target;
  };
  const std::vector<Case> cases = {
      {"a new bundle in the account's folder",
       [&](const fs::path& root) {
         AccountDirectory(root / "VeloraInstallerTest");
         return Target(root);
       },
       false},
      {"a new bundle below folders still to be made in the account's folder",
       [&](const fs::path& root) {
         AccountDirectory(root);
         return Target(root / "not" / "yet");
       },
       false},
      {"a new bundle in a folder of root's",
       [&](const fs::path& root) {
         fs::create_directories(root / "VeloraInstallerTest");
         return Target(root);
       },
       true},
      {"a new bundle below a folder still to be made in root's",
       [&](const fs::path& root) {
         fs::create_directories(root);
         return Target(root / "not-yet");
       },
       true},
      {"the account's existing bundle", bundle_of_account, false},
      {"an existing bundle with a subfolder of root's",
       [&](const fs::path& root) {
         const fs::path target = bundle_of_account(root);
         EXPECT_EQ(lchown((target / "Contents/Resources/nested").c_str(), 0, 0), 0);
         return target;
       },
       true},
      {"an existing bundle whose root is root's",
       [&](const fs::path& root) {
         const fs::path target = bundle_of_account(root);
         EXPECT_EQ(lchown(target.c_str(), 0, 0), 0);
         return target;
       },
       true},
      {"an existing bundle with a link to a folder of root's",
       [&](const fs::path& root) {
         const fs::path target = bundle_of_account(root);
         fs::create_directory_symlink("/usr", target / "Contents/Resources/usr");
         EXPECT_EQ(lchown((target / "Contents/Resources/usr").c_str(), account_.uid, account_.gid),
                   0);
         return target;
       },
       false},
      {"a leftover transaction folder of another user",
       [&](const fs::path& root) {
         const fs::path target = bundle_of_account(root);
         fs::create_directory(InstallWorkspace(target, policy.product_id));
         return target;
       },
       true},
      {"a leftover transaction folder of the account",
       [&](const fs::path& root) {
         const fs::path target = bundle_of_account(root);
         const fs::path workspace = InstallWorkspace(target, policy.product_id);
         fs::create_directory(workspace);
         EXPECT_EQ(lchown(workspace.c_str(), account_.uid, account_.gid), 0);
         return target;
       },
       false},
  };
  std::vector<fs::path> targets;
  for (size_t index = 0; index < cases.size(); ++index) {
    targets.push_back(cases[index].layout(dir_ / ("case-" + std::to_string(index))));
  }
  testing::RunAsTestAccount([&] {
    const auto backend = Backend();
    for (size_t index = 0; index < cases.size(); ++index) {
      SCOPED_TRACE(cases[index].name);
      EXPECT_EQ(backend->NeedsAuthorization(HandDownload(home_ / "x.dmg", targets[index], "2.1.0")),
                cases[index].needs);
    }
  });
}

TEST_F(MacBackendTest, InstalledBundleMustCarryThePreparedSeal) {
  const fs::path image = AccountImage("first", "2.1.0");
  // The same release rebuilt with one more resource: valid, same version,
  // another seal.
  const fs::path other = AccountImage("second", "2.1.0", [](const fs::path& bundle) {
    testing::WriteFile(bundle / "Contents/Resources/extra.txt", "extra\n");
    testing::Resign(bundle);
  });
  const fs::path target = Target(home_);
  AccountDirectory(target.parent_path());
  testing::RunAsTestAccount([&] {
    const DownloadResult first = HandDownload(image, target, "2.1.0");
    const DownloadResult second = HandDownload(other, target, "2.1.0");
    const auto backend = Backend();
    backend->Prepare(first, kNoCancel);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(backend->NeedsAuthorization(first));
    bool started = false;
    EXPECT_EQ(backend->Install(first, [&] { started = true; }), 0u);
    EXPECT_TRUE(started);
    backend->VerifyInstalled(first);

    // Another run replaces the bundle between this run's install and its
    // final check.
    const auto intruder = Backend();
    intruder->Prepare(second, kNoCancel);
    EXPECT_EQ(intruder->Install(second, [] {}), 0u);
    intruder->VerifyInstalled(second);
    EXPECT_TRUE(ThrowsPreflight([&] { backend->VerifyInstalled(first); }, "installed-mismatch",
                                "落地应用封印不匹配。"));
    // A backend that never prepared has nothing to match either.
    EXPECT_TRUE(ThrowsPreflight([&] { Backend()->VerifyInstalled(first); }, "installed-mismatch"));
  });
}

TEST_F(MacBackendTest, DownloadedReleaseIsInstalledLaunchedAndUpgradedInPlace) {
  const auto first = Server("2.1.0");
  const auto second = Server("2.2.0");
  const fs::path target = Target(home_);
  AccountDirectory(target.parent_path());
  AccountDirectory(home_ / "cache");
  testing::RunAsTestAccount([&] {
    testing::ScopedSubreaper subreaper;
    ServiceRun run(Backend());

    const auto fresh = Download(*first, target, home_ / "cache", "fresh");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(run.Run(*fresh));
    EXPECT_EQ(run.state.status.stage, Stage::Success) << run.state.status.code << " "
                                                      << Utf8(run.state.status.message);
    EXPECT_EQ(run.state.status.code, "");
    EXPECT_EQ(run.launched, 1);
    EXPECT_TRUE(run.Saw(Stage::Installing));
    EXPECT_TRUE(run.Saw(Stage::Launching));
    EXPECT_FALSE(run.Saw(Stage::Authorizing));
    EXPECT_EQ(VerifyMacBundle(target, TestPolicy(), "2.1.0").version, "2.1.0");
    const std::vector<pid_t> old_copy = testing::ProcessesUnder(target);
    ASSERT_EQ(old_copy.size(), 1u);
    struct stat installed;
    ASSERT_EQ(lstat(target.c_str(), &installed), 0);
    EXPECT_EQ(installed.st_uid, account_.uid);

    // The running copy is asked to quit before its bundle is replaced.
    const auto upgrade = Download(*second, target, home_ / "cache", "upgrade");
    ASSERT_TRUE(upgrade);
    ASSERT_TRUE(run.Run(*upgrade));
    EXPECT_EQ(run.state.status.stage, Stage::Success) << run.state.status.code << " "
                                                      << Utf8(run.state.status.message);
    EXPECT_EQ(run.launched, 2);
    EXPECT_EQ(VerifyMacBundle(target, TestPolicy(), "2.2.0").version, "2.2.0");
    const std::vector<pid_t> new_copy = testing::ProcessesUnder(target);
    ASSERT_EQ(new_copy.size(), 1u);
    EXPECT_NE(new_copy.front(), old_copy.front());
    EXPECT_TRUE(Ended(old_copy.front())) << "the old copy still runs";
    EXPECT_EQ(testing::KillProcessesUnder(target), 1);
  });
}

TEST_F(MacBackendTest, RootOwnedFolderIsInstalledThroughTheHelperWithSudo) {
  const auto server = Server("2.1.0");
  const fs::path helper = SignedHelper();
  const fs::path target = Target(dir_ / "Applications");
  AccountDirectory(home_ / "cache");
  testing::RunAsTestAccount([&] {
    testing::ScopedSubreaper subreaper;
    ServiceRun run(Backend(helper));
    const auto download = Download(*server, target, home_ / "cache", "fresh");
    ASSERT_TRUE(download);
    ASSERT_TRUE(run.Run(*download));
    EXPECT_EQ(run.state.status.stage, Stage::Success) << run.state.status.code << " "
                                                      << Utf8(run.state.status.message);
    EXPECT_TRUE(run.Saw(Stage::Authorizing));
    EXPECT_TRUE(run.Saw(Stage::Installing));
    EXPECT_EQ(run.launched, 1);
    EXPECT_EQ(VerifyMacBundle(target, TestPolicy(), "2.1.0").version, "2.1.0");
    struct stat installed;
    ASSERT_EQ(lstat(target.c_str(), &installed), 0);
    EXPECT_EQ(installed.st_uid, 0u) << "root installed it";
    EXPECT_EQ(testing::KillProcessesUnder(target), 1);
  });
}

TEST_F(MacBackendTest, RefusedAuthorizationEndsCancelledWithRetryAndNothingInstalled) {
  const testing::TestAccount nobody = *testing::FindAccount("nobody");
  const fs::path folder = dir_ / "nobody";
  fs::create_directories(folder);
  const fs::path image = folder / ImageName("2.1.0");
  MakeImage(image, "2.1.0");
  ChownTree(folder, nobody.uid, nobody.gid);
  const fs::path helper = SignedHelper();
  const fs::path target = Target(dir_ / "Applications");
  // Without a sudo rule the authorization tool refuses, as a dismissed
  // dialog would.
  testing::RunAsUser("nobody", [&] {
    ServiceRun run(Backend(helper));
    ASSERT_TRUE(run.Run(HandDownload(image, target, "2.1.0")));
    EXPECT_EQ(run.state.status.stage, Stage::Cancelled);
    EXPECT_EQ(run.state.status.code, "authorization-cancelled");
    EXPECT_TRUE(run.state.status.retryable);
    EXPECT_EQ(Utf8(run.state.status.message), "未完成系统授权，安装未开始。可点击重试重新授权。");
    EXPECT_TRUE(run.Saw(Stage::Authorizing));
    EXPECT_FALSE(run.Saw(Stage::Launching));
    EXPECT_EQ(run.launched, 0);
    EXPECT_FALSE(fs::exists(target.parent_path()));
  });
}

TEST_F(MacBackendTest, RunsThatFailBeforeInstallingLeaveTheTargetAlone) {
  struct Case {
    const char* name;
    std::function<fs::path(const std::string& name)> image;
    // Changes the download after its result was made.
    std::function<void(const fs::path& image)> after_download;
    std::string product;
    const char* code;
  };
  const auto good = [&](const std::string& name) { return AccountImage(name, "2.1.0"); };
  const std::vector<Case> cases = {
      {"image changed after its download",
       good,
       [](const fs::path& image) {
         std::string bytes = ReadFile(image);
         bytes[bytes.size() / 2] ^= 0x5a;
         testing::WriteFile(image, bytes);
       },
       std::string(config::kTestProductId), "artifact-changed"},
      {"manifest of another product", good, {}, "velora-cindral-pelmark", "product-mismatch"},
      {"bundle signed by another team",
       [&](const std::string& name) {
         return AccountImage(name, "2.1.0",
                             [](const fs::path& bundle) { testing::Resign(bundle, "other-team"); });
       },
       {}, std::string(config::kTestProductId), "signature-invalid"},
      {"bundle of another version",
       [&](const std::string& name) { return AccountImage(name, "2.0.9"); },
       {}, std::string(config::kTestProductId), "installed-version"},
  };
  std::vector<fs::path> images;
  for (size_t index = 0; index < cases.size(); ++index) {
    images.push_back(cases[index].image("case-" + std::to_string(index)));
  }
  const fs::path target = Target(home_);
  AccountDirectory(target.parent_path());
  testing::RunAsTestAccount([&] {
    ServiceRun run(Backend());
    for (size_t index = 0; index < cases.size(); ++index) {
      const Case& test = cases[index];
      SCOPED_TRACE(test.name);
      const fs::path image = images[index];
      // The manifest states the release version and the bytes first seen.
      DownloadResult download = HandDownload(image, target, "2.1.0", test.product);
      if (test.after_download) test.after_download(image);
      ASSERT_TRUE(run.Run(download));
      EXPECT_EQ(run.state.status.stage, Stage::Error);
      EXPECT_EQ(run.state.status.code, test.code) << Utf8(run.state.status.message);
      EXPECT_TRUE(run.state.status.retryable);
      EXPECT_FALSE(run.Saw(Stage::Installing));
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(testing::MountPointsStartingWith("/tmp/" + MacImagePrefix(target)).empty());
      EXPECT_TRUE(testing::TempEntriesStartingWith(MacImagePrefix(target)).empty());
    }
  });
}

}  // namespace
}  // namespace installer
