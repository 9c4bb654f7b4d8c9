#include "app/location_controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace installer {
namespace {

TEST(LocationControllerTest, StartsAtApplications) {
  LocationController controller;
  EXPECT_EQ(controller.location, wxString("/Applications/"));
  EXPECT_EQ(LocationController::DefaultInstallDirectory(), wxString("/Applications/"));
  EXPECT_EQ(controller.state.status.stage, Stage::Location);
}

TEST(LocationControllerTest, BlankLocationsAreRefusedAndTheTypedTextIsPassedOn) {
  struct Case {
    const wchar_t* location;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {L"", false},
      {L"   ", false},
      {L"\t\n", false},
      {L"\u3000", false},  // ideographic space alone
      {L"\u00a0 ", false},
      {L"/Applications/", true},
      {L"  /Volumes/外置盘/应用 ", true},
  };
  for (const Case& c : cases) {
    LocationController controller;
    std::vector<wxString> requested;
    controller.on_install_requested = [&](const wxString& where) { requested.push_back(where); };
    controller.location = c.location;
    EXPECT_EQ(controller.CanRequestInstall(), c.accepted) << controller.location;
    EXPECT_EQ(controller.RequestInstall(), c.accepted) << controller.location;
    if (c.accepted) {
      ASSERT_EQ(requested.size(), 1u);
      EXPECT_EQ(requested[0], wxString(c.location)) << "untrimmed";
    } else {
      EXPECT_TRUE(requested.empty());
    }
  }
  LocationController unset;
  EXPECT_TRUE(unset.RequestInstall()) << "no handler yet is not a refusal";
}

}  // namespace
}  // namespace installer
