#include "preflight/install_record.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "support/temp_dir.h"

namespace installer {
namespace {
namespace fs = std::filesystem;

constexpr const char* kProduct = "velora-cindral-pelmark";
constexpr const char* kNoRecord = "安装目录已有内容，但缺少有效的产品安装记录。请选择空目录。";
constexpr const char* kRuleBroken = "已有产品安装记录无效，拒绝覆盖。";
constexpr const char* kMalformed = "已有产品安装记录或拥有文件无效，拒绝覆盖。";
const std::atomic<bool> kNoCancel{false};

class InstallRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inspection_.target = root_ / "Product";
    Write("app.exe", std::string(100, 'e'));
    Write("data/core.dll", std::string(20, 'd'));
    Write("installer-maintenance.exe", std::string(3, 'm'));
  }

  void Write(const std::string& name, const std::string& bytes) {
    testing::WriteFile(inspection_.target / name, bytes);
  }

  nlohmann::json Record() {
    return {{"schema_version", 1},
            {"product", kProduct},
            {"version", "1.4.0"},
            {"owned_files",
             {"app.exe", "data/core.dll", "installer-maintenance.exe",
              ".velora-cindral-pelmark-install.json"}}};
  }

  void WriteRecord(const std::string& text) { Write(".velora-cindral-pelmark-install.json", text); }

  // The message of the refusal, or "" when the record was accepted.
  std::string Outcome(const std::string& platform = "macos") {
    try {
      ReadInstallRecord(inspection_, kProduct, platform, kNoCancel);
    } catch (const PreflightError& error) {
      EXPECT_EQ(error.code, "installed-unknown");
      EXPECT_FALSE(error.retryable);
      return error.what();
    }
    return "";
  }

  testing::TempDir temp_;
  const fs::path root_ = temp_.path();
  PathInspection inspection_;
};

TEST_F(InstallRecordTest, AValidRecordGivesVersionAndOwnedBytes) {
  const std::string text = Record().dump();
  WriteRecord(text);
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(inspection_.installed_version, "1.4.0");
  EXPECT_EQ(inspection_.existing_bytes, text.size() + 100 + 20 + 3);
}

TEST_F(InstallRecordTest, AMissingLinkedOrOversizedRecordIsRefusedUnread) {
  EXPECT_EQ(Outcome(), kNoRecord);
  std::ofstream(root_ / "elsewhere.json") << Record().dump();
  fs::create_symlink(root_ / "elsewhere.json",
                     inspection_.target / ".velora-cindral-pelmark-install.json");
  EXPECT_EQ(Outcome(), kNoRecord);
  fs::remove(inspection_.target / ".velora-cindral-pelmark-install.json");
  std::string text = Record().dump();
  text.append(1048577 - text.size(), ' ');
  WriteRecord(text);
  EXPECT_EQ(Outcome(), kNoRecord);
  text.pop_back();
  WriteRecord(text);
  EXPECT_EQ(Outcome(), "") << "exactly 1 MiB is read";
}

TEST_F(InstallRecordTest, MalformedRecordsAndOwnedPaths) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"extra member", [](nlohmann::json& r) { r["extra"] = 1; }, kMalformed},
      {"missing member", [](nlohmann::json& r) { r.erase("version"); }, kMalformed},
      {"schema 2", [](nlohmann::json& r) { r["schema_version"] = 2; }, kMalformed},
      {"schema as float", [](nlohmann::json& r) { r["schema_version"] = 1.0; }, kMalformed},
      {"schema as text", [](nlohmann::json& r) { r["schema_version"] = "1"; }, kMalformed},
      {"other product", [](nlohmann::json& r) { r["product"] = "other"; }, kMalformed},
      {"numeric version", [](nlohmann::json& r) { r["version"] = 1; }, kMalformed},
      {"bad version", [](nlohmann::json& r) { r["version"] = "1.4"; }, kRuleBroken},
      {"no owned files", [](nlohmann::json& r) { r["owned_files"] = nlohmann::json::array(); },
       kMalformed},
      {"owned not string", [](nlohmann::json& r) { r["owned_files"].push_back(5); }, kMalformed},
      {"empty entry", [](nlohmann::json& r) { r["owned_files"].push_back(""); }, kMalformed},
      {"absolute", [](nlohmann::json& r) { r["owned_files"].push_back("/etc/passwd"); },
       kMalformed},
      {"dot dot", [](nlohmann::json& r) { r["owned_files"].push_back("data/../app.exe"); },
       kMalformed},
      {"dot", [](nlohmann::json& r) { r["owned_files"].push_back("./app.exe"); }, kMalformed},
      {"double slash", [](nlohmann::json& r) { r["owned_files"].push_back("data//core.dll"); },
       kMalformed},
      {"trailing slash", [](nlohmann::json& r) { r["owned_files"].push_back("data/"); },
       kMalformed},
      {"backslash", [](nlohmann::json& r) { r["owned_files"].push_back("data\\core.dll"); },
       kMalformed},
      {"colon", [](nlohmann::json& r) { r["owned_files"].push_back("C:app.exe"); }, kMalformed},
      {"newline", [](nlohmann::json& r) { r["owned_files"].push_back("app\n.exe"); }, kMalformed},
      {"duplicate", [](nlohmann::json& r) { r["owned_files"].push_back("app.exe"); }, kMalformed},
      {"duplicate by identity",
       [](nlohmann::json& r) { r["owned_files"].push_back("APP.EXE"); }, kMalformed},
      {"missing file", [](nlohmann::json& r) { r["owned_files"].push_back("gone.dll"); },
       kMalformed},
      {"directory", [](nlohmann::json& r) { r["owned_files"].push_back("data"); }, kMalformed},
  };
  for (const Case& c : cases) {
    nlohmann::json record = Record();
    c.change(record);
    WriteRecord(record.dump());
    inspection_.installed_version.reset();
    EXPECT_EQ(Outcome(), c.message) << c.name;
    EXPECT_FALSE(inspection_.installed_version.has_value()) << c.name;
  }
}

TEST_F(InstallRecordTest, StrictJsonFaultsAreMalformed) {
  const std::string good = Record().dump();
  for (const std::string& text :
       {std::string("{\"schema_version\":1,\"schema_version\":1,") + good.substr(1),
        good + " x", good.substr(0, good.size() - 1), std::string("[[[[[[[[[[]]]]]]]]]]"),
        std::string("{\"product\":\"\xff\"}")}) {
    WriteRecord(text);
    EXPECT_EQ(Outcome(), kMalformed) << text;
  }
}

TEST_F(InstallRecordTest, AnOwnedPathThroughALinkBreaksARule) {
  fs::create_directories(root_ / "real");
  std::ofstream(root_ / "real" / "core.dll") << "x";
  fs::remove_all(inspection_.target / "data");
  fs::create_directory_symlink(root_ / "real", inspection_.target / "data");
  WriteRecord(Record().dump());
  EXPECT_EQ(Outcome(), kRuleBroken);
}

TEST_F(InstallRecordTest, WindowsInstallationsMayLoseFilesButNotTheMaintenanceTool) {
  fs::remove(inspection_.target / "data" / "core.dll");
  const std::string text = Record().dump();
  WriteRecord(text);
  EXPECT_EQ(Outcome("macos"), kMalformed);
  EXPECT_EQ(Outcome("windows"), "");
  EXPECT_EQ(inspection_.existing_bytes, text.size() + 100 + 3);

  fs::remove(inspection_.target / "installer-maintenance.exe");
  EXPECT_EQ(Outcome("windows"), kMalformed);
}

TEST_F(InstallRecordTest, CancellationPassesThrough) {
  WriteRecord(Record().dump());
  const std::atomic<bool> cancel{true};
  try {
    ReadInstallRecord(inspection_, kProduct, "macos", cancel);
    FAIL() << "expected cancellation";
  } catch (const PreflightError& error) {
    EXPECT_EQ(error.code, "cancelled");
  }
}

}  // namespace
}  // namespace installer
