#include "preflight/target_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "preflight/digest.h"
#include "support/preflight_error_matchers.h"
#include "support/temp_dir.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ThrowsPreflight;
using testing::WriteFile;

const char kHeldHere[] = "另一安装器正在操作此安装目录。";
const char kUnavailable[] = "另一安装器持有此目录的实例锁，或锁文件不可访问。";

fs::path LockFileOf(const std::string& digest) {
  return "/tmp/velora-cindral-pelmark-installer-" + digest + ".lock";
}

// Each test locks targets inside its own temporary directory, so digests
// never collide with other tests or a real installer; the lock files those
// targets leave in /tmp are removed afterwards.
class TargetLockTest : public ::testing::Test {
 protected:
  std::string DigestOf(const fs::path& target) {
    const std::string digest = Sha256(TargetLockIdentity(target));
    lock_files_.push_back(LockFileOf(digest));
    return digest;
  }
  void TearDown() override {
    for (const fs::path& file : lock_files_) {
      std::error_code ignored;
      fs::remove_all(file, ignored);
    }
  }

  TempDir dir_;
  std::vector<fs::path> lock_files_;
};

// A child process that takes the lock, reports success or failure through a
// pipe and then holds it until killed or told to exit.
class LockingChild {
 public:
  explicit LockingChild(const fs::path& target) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char result = 'n';
      try {
        TargetLock lock(target);
        result = 'y';
        (void)!write(ready[1], &result, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);
      } catch (...) {
        (void)!write(ready[1], &result, 1);
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char result = 'n';
    locked_ = read(ready[0], &result, 1) == 1 && result == 'y';
    close(ready[0]);
  }
  ~LockingChild() {
    if (pid_ > 0) Kill();
  }

  bool locked() const { return locked_; }

  void Exit() {
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(release_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(TargetLockIdentityTest, FoldsCaseCompositionAndTrailingSeparators) {
  TempDir dir;
  fs::create_directory(dir / "Apps");
  const std::string base = TargetLockIdentity(dir.path());
  EXPECT_EQ(TargetLockIdentity(dir / "Apps" / "X.app"), base + "/apps/x.app");
  EXPECT_EQ(TargetLockIdentity(dir / "apps" / "x.APP" / ""), base + "/apps/x.app");
  EXPECT_EQ(TargetLockIdentity(dir / "Apps" / "." / ".." / "Apps" / "X.app//"), base + "/apps/x.app");
  EXPECT_EQ(TargetLockIdentity(dir / "Jose\xCC\x81"), base + "/jos\xC3\xA9");
  EXPECT_EQ(TargetLockIdentity(dir / "JOS\xC3\x89"), base + "/jos\xC3\xA9");
  EXPECT_EQ(TargetLockIdentity("/"), "/");
  // Links are resolved: the identity names the directory, not a spelling.
  fs::create_directory_symlink(dir / "Apps", dir / "other");
  EXPECT_EQ(TargetLockIdentity(dir / "other" / "X.app"), base + "/apps/x.app");
}

TEST(TargetLockIdentityTest, RefusesNonUtf8Paths) {
  TempDir dir;
  EXPECT_TRUE(ThrowsPreflight([&] { TargetLockIdentity(dir / "bad\xFF" / "x"); }, "path-invalid",
                              "安装目录不是有效的 UTF-8 路径。"));
}

TEST_F(TargetLockTest, SecondLockInOneProcessIsRefusedUntilReleased) {
  const fs::path target = dir_ / "X.app";
  const std::string digest = DigestOf(target);
  {
    TargetLock first(target);
    EXPECT_EQ(first.digest(), digest);
    EXPECT_GE(first.fd(), 0);
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock second(target); }, "instance-locked", kHeldHere));
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock second(DigestTag{}, digest); }, "instance-locked",
                                kHeldHere));
    EXPECT_EQ(TargetLock::TryForDigest(digest), nullptr);
  }
  struct stat status;
  ASSERT_EQ(lstat(LockFileOf(digest).c_str(), &status), 0) << "the lock file stays";
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_NO_THROW(TargetLock again(target));
  EXPECT_NE(TargetLock::TryForDigest(digest), nullptr);
}

TEST_F(TargetLockTest, SpellingsOfOneTargetShareTheLock) {
  const fs::path target = dir_ / "Caf\xC3\xA9.app";
  const std::string digest = DigestOf(target);
  const fs::path spellings[] = {dir_ / "CAF\xC3\x89.APP", dir_ / "cafe\xCC\x81.app/",
                                dir_ / "Cafe\xCC\x81.app//"};
  for (const fs::path& other : spellings) EXPECT_EQ(DigestOf(other), digest) << other;
  {
    TargetLock lock(target);
    for (const fs::path& other : spellings) {
      EXPECT_TRUE(ThrowsPreflight([&] { TargetLock second(other); }, "instance-locked", kHeldHere))
          << other;
    }
  }
  // Across processes the spellings meet in one lock file: while a child
  // holds the lock under one spelling, every other spelling is refused by
  // the file lock itself (this process holds nothing).
  LockingChild child(target);
  ASSERT_TRUE(child.locked());
  for (const fs::path& other : spellings) {
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock second(other); }, "instance-locked", kUnavailable))
        << other;
  }
  child.Exit();
  EXPECT_NO_THROW(TargetLock lock(spellings[1]));
}

TEST_F(TargetLockTest, AnotherProcessIsRefusedWhileTheHolderLives) {
  const fs::path target = dir_ / "Y.app";
  DigestOf(target);
  {
    LockingChild holder(target);
    ASSERT_TRUE(holder.locked());
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock lock(dir_ / "y.APP/"); }, "instance-locked",
                                kUnavailable));
    holder.Exit();
    EXPECT_NO_THROW(TargetLock lock(target));
  }
  {
    LockingChild holder(target);
    ASSERT_TRUE(holder.locked());
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock lock(target); }, "instance-locked", kUnavailable));
    holder.Kill();  // a crashed installer leaves its file but not its lock
    EXPECT_NO_THROW(TargetLock lock(target));
  }
}

TEST_F(TargetLockTest, RefusesAnythingButASingleRegularFileAtTheLockPath) {
  WriteFile(dir_ / "elsewhere", "keep");
  struct Fixture {
    const char* name;
    void (*plant)(const fs::path& lock_file, const fs::path& dir);
  } fixtures[] = {
      {"symlink to a file",
       [](const fs::path& lock, const fs::path& dir) { fs::create_symlink(dir / "elsewhere", lock); }},
      {"dangling symlink",
       [](const fs::path& lock, const fs::path& dir) { fs::create_symlink(dir / "nowhere", lock); }},
      {"directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"second hard link",
       [](const fs::path& lock, const fs::path& dir) {
         WriteFile(lock, "");
         fs::create_hard_link(lock, dir / "second-link");
       }},
      {"fifo", [](const fs::path& lock, const fs::path&) { mkfifo(lock.c_str(), 0644); }},
  };
  for (const Fixture& fixture : fixtures) {
    const fs::path target = dir_ / (std::string("target ") + fixture.name);
    const std::string digest = DigestOf(target);
    fixture.plant(LockFileOf(digest), dir_.path());
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock lock(target); }, "instance-locked", kUnavailable))
        << fixture.name;
    EXPECT_EQ(TargetLock::TryForDigest(digest), nullptr) << fixture.name;
  }
  // Nothing was written through the links.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  std::ifstream kept(dir_ / "elsewhere");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(TargetLockTest, TryForDigestRefusesMalformedDigestsWithoutTouchingTheDisk) {
  const std::string good = DigestOf(dir_ / "Z.app");
  const std::string cases[] = {
      good.substr(0, 63),
      std::string(64, 'A'),
      "../../../../../../tmp/installer-escape-" + good.substr(0, 25),
      "",
  };
  for (const std::string& digest : cases) {
    EXPECT_EQ(TargetLock::TryForDigest(digest), nullptr) << digest;
    EXPECT_FALSE(fs::exists(LockFileOf(digest))) << digest;
    EXPECT_TRUE(ThrowsPreflight([&] { TargetLock lock(DigestTag{}, digest); }, "instance-locked",
                                kUnavailable));
  }
  const auto lock = TargetLock::TryForDigest(good);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->digest(), good);
}

}  // namespace
}  // namespace installer
