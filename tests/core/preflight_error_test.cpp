#include "app/preflight_error.h"

#include <gtest/gtest.h>

#include <optional>

namespace installer {
namespace {

TEST(PreflightErrorTest, RequireIsRetryableAndContractIsNot) {
  try {
    Require(false, "disk-write", "无法写入磁盘。");
    FAIL() << "Require did not throw";
  } catch (const PreflightError& e) {
    EXPECT_EQ(e.code, "disk-write");
    EXPECT_STREQ(e.what(), "无法写入磁盘。");
    EXPECT_TRUE(e.retryable);
  }
  try {
    RequireContract(false);
    FAIL() << "RequireContract did not throw";
  } catch (const PreflightError& e) {
    EXPECT_EQ(e.code, "install-contract");
    EXPECT_STREQ(e.what(), "安装包产品、版本或文件合同无效。");
    EXPECT_FALSE(e.retryable);
  }
  EXPECT_NO_THROW(Require(true, "x", "y"));
  EXPECT_NO_THROW(RequireContract(true));
}

TEST(PreflightErrorTest, OutcomeOptionalIsOverwrittenInPlace) {
  std::optional<PreflightError> outcome;
  outcome = PreflightError("a", "first", true);
  outcome = PreflightError("b", "second", false);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->code, "b");
  EXPECT_STREQ(outcome->what(), "second");
  EXPECT_FALSE(outcome->retryable);
}

}  // namespace
}  // namespace installer
