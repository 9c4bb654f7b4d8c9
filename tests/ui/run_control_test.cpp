#include <gtest/gtest.h>

#include <string>

#include "app/program/run_control.h"

namespace installer {
namespace {

TEST(RunControlTest, ExitCodeFromTheFinalInstallStatus) {
  struct Case {
    const char* name;
    Stage stage;
    bool reboot_required;
    bool cleanup_deferred;
    int exit_code;
  };
  const Case cases[] = {
      {"installed", Stage::Success, false, false, 0},
      {"temporary files left", Stage::Success, false, true, 3010},
      {"restart required", Stage::Success, true, false, 3011},
      {"restart wins over temporary files", Stage::Success, true, true, 3011},
      {"cancelled", Stage::Cancelled, false, false, 1},
      {"failed", Stage::Error, false, false, 2},
      {"any other stage", Stage::Installing, false, false, 2},
  };
  for (const Case& c : cases) {
    InstallStatus status;
    status.stage = c.stage;
    status.reboot_required = c.reboot_required;
    status.cleanup_deferred = c.cleanup_deferred;
    EXPECT_EQ(InstallExitCode(status), c.exit_code) << c.name;
  }
}

TEST(RunControlTest, CloseWaitsForTheBusiestService) {
  struct Case {
    const char* name;
    ServiceActivity activity;
    bool can_veto;
    CloseStep step;
  };
  const Case cases[] = {
      {"idle", {false, false, false, false}, true, CloseStep::kPassOn},
      {"working: the window asks", {true, true, true, false}, true, CloseStep::kPassOn},
      {"error page, download winding down", {false, true, true, false}, true,
       CloseStep::kCancelDownload},
      {"install before download", {false, true, true, true}, true, CloseStep::kCancelInstall},
      {"only the preflight", {false, true, false, false}, true, CloseStep::kCancelPreflight},
      {"cannot be vetoed", {false, true, true, true}, false, CloseStep::kPassOn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideClose(c.activity, c.can_veto), c.step) << c.name;
  }
}

TEST(RunControlTest, TheHelperLiesInTheInstallersOwnBundle) {
  EXPECT_EQ(HelperPath("/Volumes/X/Installer.app/Contents/MacOS/Installer").string(),
            "/Volumes/X/Installer.app/Contents/Helpers/installer-helper");
}

}  // namespace
}  // namespace installer
