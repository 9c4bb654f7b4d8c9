#include "download/download_pruning.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "cache_fixture.h"
#include "download/cache_record.h"
#include "download/download_cache.h"
#include "preflight/digest.h"
#include "preflight/install_target.h"
#include "preflight/target_lock.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing_support::Content;
using testing_support::MakeResult;
using testing::ReadFile;
using testing::WriteFile;

const std::atomic<bool> kNoCancel{false};
constexpr const char* kProduct = "velora-cindral-pelmark";
constexpr const char* kManifest = "{\"manifest\":\"current\"}";
constexpr const char* kOldManifest = "{\"manifest\":\"older\"}";

class PruningTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    content_ = Content(3000);
  }

  PreflightResult ResultFor(const fs::path& target, const std::string& manifest) {
    PreflightResult result = MakeResult(root_, content_, manifest);
    result.paths.target = target;
    return result;
  }

  // Leaves a download of the release in the cache for `target`: a partial
  // of `bytes` with a strong validator, or the verified payload when
  // `bytes` is the whole file. Returns the entry's cache object.
  std::unique_ptr<DownloadCache> Leave(const fs::path& target, const std::string& manifest,
                                       std::size_t bytes) {
    auto cache = std::make_unique<DownloadCache>(ResultFor(target, manifest), 0);
    EXPECT_FALSE(cache->Prepare(kNoCancel));
    cache->Accept(DownloadResponse{200, "u", "", "", "\"e1\"", ""}, "u");
    cache->Write(content_.data(), bytes);
    if (bytes == content_.size()) {
      cache->Verify(kNoCancel);
    } else {
      cache->Close();
    }
    return cache;
  }

  void Prune(const fs::path& target, const std::string& manifest,
             const std::atomic<bool>& cancel = kNoCancel) {
    PathInspection inspection;
    inspection.target = target;
    inspection.cache_dir = root_ / "cache";
    PruneObsoleteDownloads(inspection, manifest, cancel, kProduct);
  }

  fs::path Slot(const DownloadCache& cache) { return cache.record_path.parent_path().parent_path(); }

  fs::path TargetA() { return root_ / "A" / "澄岚绘境.app"; }
  fs::path TargetB() { return root_ / "B" / "澄岚绘境.app"; }

  std::string content_;
};

TEST_F(PruningTest, ANewManifestEmptiesTheOldSlotAndLeavesTheLiveOne) {
  auto old_entry = Leave(TargetA(), kOldManifest, content_.size());
  auto live = Leave(TargetA(), kManifest, 1000);
  Prune(TargetA(), kManifest);
  EXPECT_FALSE(fs::exists(Slot(*old_entry)));
  EXPECT_EQ(fs::file_size(live->partial_path), 1000u);
  EXPECT_TRUE(fs::exists(live->record_path));
}

TEST_F(PruningTest, ASwitchedLocationCarriesTheSameReleaseOver) {
  auto at_a = Leave(TargetA(), kManifest, content_.size());
  const std::string record_at_a = ReadFile(at_a->record_path);
  Prune(TargetB(), kManifest);
  EXPECT_FALSE(fs::exists(Slot(*at_a)));

  DownloadCache at_b(ResultFor(TargetB(), kManifest), 0);
  std::optional<CacheRecord> record = ReadCacheRecord(at_b.record_path);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->identity, at_b.identity) << "identity rewritten for the new target";
  EXPECT_EQ(record->etag, "\"e1\"");
  EXPECT_EQ(record->target_path, TargetB().string());
  EXPECT_EQ(ReadFile(at_b.payload_path), content_);
  EXPECT_TRUE(at_b.Prepare(kNoCancel)) << "reused without downloading";
}

TEST_F(PruningTest, ACarriedOverPartialStaysResumable) {
  auto at_a = Leave(TargetA(), kManifest, 1200);
  Prune(TargetB(), kManifest);
  DownloadCache at_b(ResultFor(TargetB(), kManifest), 0);
  EXPECT_EQ(at_b.ReusableBytes(), 1200u);
  EXPECT_FALSE(at_b.Prepare(kNoCancel));
  EXPECT_EQ(at_b.written, 1200u);
  EXPECT_EQ(at_b.etag, "\"e1\"");
}

TEST_F(PruningTest, DataAlreadyAtTheDestinationWinsAndTheOldEntryIsDeleted) {
  auto at_a = Leave(TargetA(), kManifest, content_.size());
  auto at_b = Leave(TargetB(), kManifest, 700);
  Prune(TargetB(), kManifest);
  EXPECT_FALSE(fs::exists(at_a->payload_path));
  EXPECT_FALSE(fs::exists(Slot(*at_a)));
  EXPECT_EQ(fs::file_size(at_b->partial_path), 700u);
  EXPECT_FALSE(fs::exists(at_b->payload_path));
}

TEST_F(PruningTest, AnotherReleaseOfAnIdleForeignTargetIsRemoved) {
  auto at_a = Leave(TargetA(), kOldManifest, 500);
  Prune(TargetB(), kManifest);
  EXPECT_FALSE(fs::exists(Slot(*at_a)));
}

TEST_F(PruningTest, AForeignTargetLockedByAnotherProcessIsUntouched) {
  auto at_a = Leave(TargetA(), kOldManifest, 500);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    TargetLock lock(TargetA());
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  Prune(TargetB(), kManifest);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(fs::file_size(at_a->partial_path), 500u);
  EXPECT_TRUE(fs::exists(at_a->record_path));

  Prune(TargetB(), kManifest);
  EXPECT_FALSE(fs::exists(Slot(*at_a))) << "removed once the other installer has gone";
}

TEST_F(PruningTest, AForeignTargetWithAnInstallWorkspaceIsUntouched) {
  auto at_a = Leave(TargetA(), kManifest, content_.size());
  fs::create_directories(InstallWorkspace(TargetA(), kProduct));
  Prune(TargetB(), kManifest);
  EXPECT_EQ(ReadFile(at_a->payload_path), content_);
  EXPECT_FALSE(fs::exists(DownloadCache(ResultFor(TargetB(), kManifest), 0).record_path));
}

TEST_F(PruningTest, ARecordWhosePathNoLongerMapsToItsTargetKeepsTheSlot) {
  auto at_a = Leave(TargetA(), kOldManifest, 500);
  nlohmann::json record = nlohmann::json::parse(ReadFile(at_a->record_path));
  record["target_path"] = (root_ / "C" / "澄岚绘境.app").string();
  WriteFile(at_a->record_path, record.dump());
  Prune(TargetB(), kManifest);
  EXPECT_EQ(fs::file_size(at_a->partial_path), 500u);

  record.erase("target_path");  // an older record without a path
  WriteFile(at_a->record_path, record.dump());
  Prune(TargetB(), kManifest);
  EXPECT_EQ(fs::file_size(at_a->partial_path), 500u);
}

TEST_F(PruningTest, StrayFilesAndSlotsWithoutRecordsAreNeverDeleted) {
  auto old_entry = Leave(TargetA(), kOldManifest, 500);
  const fs::path slot = Slot(*old_entry);
  WriteFile(slot / "records" / "notes.txt", "keep");
  WriteFile(slot / "records" / "01.json", ReadFile(old_entry->record_path));
  WriteFile(slot / "partials" / "7", "keep");
  const fs::path no_records = root_ / "cache" / "downloads-v1" / std::string(64, 'a');
  WriteFile(no_records / "partials" / "0", "keep");
  const fs::path odd_name = root_ / "cache" / "downloads-v1" / "not-a-slot";
  WriteFile(odd_name / "records" / "0.json", ReadFile(old_entry->record_path));

  Prune(TargetA(), kManifest);
  EXPECT_FALSE(fs::exists(old_entry->partial_path));
  EXPECT_FALSE(fs::exists(old_entry->record_path));
  EXPECT_EQ(ReadFile(slot / "records" / "notes.txt"), "keep");
  EXPECT_TRUE(fs::exists(slot / "records" / "01.json"));
  EXPECT_EQ(ReadFile(slot / "partials" / "7"), "keep");
  EXPECT_EQ(ReadFile(no_records / "partials" / "0"), "keep");
  EXPECT_TRUE(fs::exists(odd_name / "records" / "0.json"));
}

// Every rule a record must pass before pruning may act on it: a record that
// fails one is left alone together with its data.
TEST_F(PruningTest, RecordsFailingAnIdentityRuleAreLeftAlone) {
  using Change = void (*)(nlohmann::json&);
  const struct {
    const char* name;
    Change change;
  } kCases[] = {
      {"bytes zero", [](nlohmann::json& j) { j["bytes"] = 0; }},
      {"bytes negative", [](nlohmann::json& j) { j["bytes"] = -3000; }},
      {"bytes as text", [](nlohmann::json& j) { j["bytes"] = "3000"; }},
      {"schema 2", [](nlohmann::json& j) { j["schema"] = 2; }},
      {"schema as float", [](nlohmann::json& j) { j["schema"] = 1.5; }},
      {"upper-case sha256",
       [](nlohmann::json& j) { j["sha256"] = std::string(64, 'A'); }},
      {"two-part version", [](nlohmann::json& j) { j["version"] = "1.2"; }},
      {"platform off the slot", [](nlohmann::json& j) { j["platform"] = "windows"; }},
      {"target off the slot", [](nlohmann::json& j) { j["target"] = std::string(64, 'b'); }},
      {"url of another file",
       [](nlohmann::json& j) { j["url"] = "http://127.0.0.1:8080/releases/1.2.3/Other.dmg"; }},
      {"artifact name", [](nlohmann::json& j) {
         j["name"] = "notes.txt";
         j["url"] = "http://127.0.0.1:8080/notes.txt";
       }},
      {"role not text", [](nlohmann::json& j) { j["role"] = 1; }},
      {"thirteen members", [](nlohmann::json& j) { j["extra"] = ""; }},
      {"eleven members", [](nlohmann::json& j) { j.erase("format"); }},
      {"nested value", [](nlohmann::json& j) { j["arch"] = nlohmann::json::array({"arm64"}); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto old_entry = Leave(TargetA(), kOldManifest, 500);
    std::optional<CacheRecord> record = ReadCacheRecord(old_entry->record_path);
    ASSERT_TRUE(record.has_value());
    nlohmann::json identity = nlohmann::json::parse(record->identity);
    c.change(identity);
    record->identity = identity.dump();
    WriteFile(old_entry->record_path, SerializeCacheRecord(*record));

    Prune(TargetA(), kManifest);
    EXPECT_EQ(fs::file_size(old_entry->partial_path), 500u);
    EXPECT_TRUE(fs::exists(old_entry->record_path));
    fs::remove_all(root_ / "cache");
  }

  // The same record unchanged is stale and goes.
  auto old_entry = Leave(TargetA(), kOldManifest, 500);
  Prune(TargetA(), kManifest);
  EXPECT_FALSE(fs::exists(Slot(*old_entry)));
}

TEST_F(PruningTest, AnInterruptedInstallOfTheCurrentTargetFreezesTheCache) {
  auto old_entry = Leave(TargetA(), kOldManifest, 500);
  fs::create_directories(InstallWorkspace(TargetA(), kProduct));
  Prune(TargetA(), kManifest);
  EXPECT_EQ(fs::file_size(old_entry->partial_path), 500u);
}

TEST_F(PruningTest, ALinkedCacheRootIsLeftAlone) {
  auto old_entry = Leave(TargetA(), kOldManifest, 500);
  fs::rename(root_ / "cache", root_ / "real-cache");
  fs::create_directory(root_ / "cache");
  fs::create_directory_symlink(root_ / "real-cache" / "downloads-v1",
                               root_ / "cache" / "downloads-v1");
  Prune(TargetA(), kManifest);
  EXPECT_TRUE(fs::exists(root_ / "real-cache" / "downloads-v1" /
                         Slot(*old_entry).filename() / "partials" / "0"));
}

TEST_F(PruningTest, CancellationStopsBeforeTouchingASlot) {
  auto old_entry = Leave(TargetA(), kOldManifest, 500);
  const std::atomic<bool> cancel{true};
  try {
    Prune(TargetA(), kManifest, cancel);
    FAIL() << "expected cancellation";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "cancelled");
    EXPECT_STREQ(error.what(), "已取消下载校验。");
    EXPECT_FALSE(error.retryable);
  }
  EXPECT_TRUE(fs::exists(old_entry->partial_path));
}

TEST_F(PruningTest, RemovingAnInstalledReleaseDeletesItsSlotOnly) {
  auto installed = Leave(TargetA(), kManifest, content_.size());
  auto other = Leave(TargetA(), kOldManifest, 500);
  RemoveInstalledDownload(ResultFor(TargetA(), kManifest));
  EXPECT_FALSE(fs::exists(Slot(*installed)));
  EXPECT_TRUE(fs::exists(other->partial_path));

  // A relative directory or an empty manifest text does nothing, and a
  // stray file keeps its directory.
  WriteFile(Slot(*other) / "records" / "notes.txt", "keep");
  RemoveSnapshotDownloads("cache", TargetA(), kOldManifest, ResultFor(TargetA(), "").package);
  RemoveSnapshotDownloads(root_ / "cache", TargetA(), "", ResultFor(TargetA(), "").package);
  EXPECT_TRUE(fs::exists(other->partial_path));
  RemoveSnapshotDownloads(root_ / "cache", TargetA(), kOldManifest,
                          ResultFor(TargetA(), "").package);
  EXPECT_FALSE(fs::exists(other->partial_path));
  EXPECT_EQ(ReadFile(Slot(*other) / "records" / "notes.txt"), "keep");
}

}  // namespace
}  // namespace installer
