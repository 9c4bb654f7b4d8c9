#include "preflight/preflight_records.h"

#include <gtest/gtest.h>

#include <memory>

namespace installer {
namespace {

TEST(PreflightRecordsTest, DefaultInspectionIsAFreshTargetOnPermissionVolumes) {
  PathInspection paths;
  EXPECT_TRUE(paths.target.empty());
  EXPECT_TRUE(paths.cache_dir.empty());
  EXPECT_FALSE(paths.installed_version.has_value());
  EXPECT_EQ(paths.existing_bytes, 0u);
  EXPECT_FALSE(paths.needs_authorization);
  for (const VolumeSpace* v : {&paths.target_volume, &paths.cache_volume, &paths.temp_volume}) {
    EXPECT_TRUE(v->supports_permissions);
    EXPECT_TRUE(v->id.empty());
    EXPECT_EQ(v->available_bytes, 0u);
  }
}

TEST(PreflightRecordsTest, DefaultsOfOptionsPlanAndResult) {
  PreflightOptions options;
  EXPECT_FALSE(options.test_mode);
  EXPECT_EQ(options.timeout_ms, 15000);
  SpacePlan plan;
  EXPECT_EQ(plan.install_bytes, 0u);
  EXPECT_EQ(plan.cache_bytes, 0u);
  EXPECT_FALSE(plan.same_volume);
  auto result = std::make_shared<const PreflightResult>();
  EXPECT_EQ(result->manifest.product, "velora-cindral-pelmark");
  EXPECT_TRUE(result->install_action.empty());
  EXPECT_FALSE(result->paths.installed_version.has_value());
}

}  // namespace
}  // namespace installer
