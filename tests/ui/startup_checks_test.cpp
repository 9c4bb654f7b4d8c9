#include <gtest/gtest.h>

#include <string>

#include "app/program/environment_check.h"
#include "platform/web_backend.h"

namespace installer {
namespace {

TEST(StartupChecksTest, TheFontIsCheckedFirst) {
  int network_asked = 0;
  auto network = [&](bool present) {
    return [&network_asked, present] {
      ++network_asked;
      return present;
    };
  };
  auto font = [](bool present) { return [present] { return present; }; };

  auto missing_both = EnvironmentProblem(font(false), network(false));
  ASSERT_TRUE(missing_both);
  EXPECT_EQ(std::string(missing_both->utf8_str()), "系统缺少安装程序所需的字体，无法显示界面。");
  EXPECT_EQ(network_asked, 0);

  auto missing_network = EnvironmentProblem(font(true), network(false));
  ASSERT_TRUE(missing_network);
  EXPECT_EQ(std::string(missing_network->utf8_str()), "系统网络组件不可用，无法下载安装包。");

  EXPECT_FALSE(EnvironmentProblem(font(true), network(true)));
}

TEST(StartupChecksTest, TheWebBackendIsKnownByItsName) {
  EXPECT_TRUE(WebBackendAvailable("CURL")) << "libcurl here supports HTTPS";
  EXPECT_FALSE(WebBackendAvailable("URLSession"));
  EXPECT_FALSE(WebBackendAvailable("curl"));
  EXPECT_FALSE(WebBackendAvailable(""));
}

}  // namespace
}  // namespace installer
