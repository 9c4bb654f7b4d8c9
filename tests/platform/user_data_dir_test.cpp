#include "platform/user_data_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "app/build_config.h"

namespace installer::platform {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserLocalDataDirectoryTest, FollowsTheXdgLayoutNamedAfterTheApplication) {
  const std::string app(config::kApplicationName);
  {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(UserLocalDataDirectory(), "/home/someone/.local/share/" + app);
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(UserLocalDataDirectory(), "/srv/data/" + app);
  }
  {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(UserLocalDataDirectory(), "/home/someone/.local/share/" + app);
  }
}

}  // namespace
}  // namespace installer::platform
