// Runs the installer built for each fabricated state under the test display
// and checks its exit code and the picture it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <wx/wx.h>

#include "screenshot_state_names.h"
#include "wx_test_environment.h"

namespace installer {
namespace {

using installer::testing::PixelNear;
using installer::testing::ScreenshotStateNames;

namespace fs = std::filesystem;

fs::path Picture(const std::string& state) {
  return fs::path(INSTALLER_UI_SCREENSHOT_DIR) / (state + ".png");
}

// The pictures' paths are compiled into the builds, so test processes that
// run in parallel take turns at producing and reading them.
class ScreenshotLock {
 public:
  ScreenshotLock() {
    std::string path = std::string(INSTALLER_UI_SCREENSHOT_DIR) + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ScreenshotLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// Runs the screenshot build of `state` with extra environment settings and
// arguments; returns its exit status, or -1 when it did not exit normally.
int RunShot(const std::string& state, const std::string& environment = "",
            const std::string& arguments = "") {
  std::string command = environment + " timeout 60 '" + std::string(INSTALLER_UI_SCREENSHOT_BIN) +
                        "/shot-" + state + "' " + arguments + " </dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

wxImage Shoot(const std::string& state, const std::string& environment = "") {
  ScreenshotLock lock;
  fs::remove(Picture(state));
  EXPECT_EQ(RunShot(state, environment), 0) << state;
  wxImage image;
  EXPECT_TRUE(fs::exists(Picture(state))) << Picture(state);
  image.LoadFile(wxString::FromUTF8(Picture(state).string()), wxBITMAP_TYPE_PNG);
  return image;
}

// The expected colour of the progress gradient at x for a bar at fraction f.
wxColour GradientAt(double x, double f) {
  double t = (x - 0.425781) / (744.0 * f);
  auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return wxColour(mix(132, 213), mix(255, 166), mix(251, 236));
}

class ScreenshotTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScreenshotTest, WritesAPictureOfTheWindowSize) {
  wxImage image = Shoot(GetParam());
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetWidth(), 744);
  EXPECT_EQ(image.GetHeight(), 500);
  // Opaque pictures are written without an alpha channel.
  if (image.HasAlpha()) {
    EXPECT_EQ(image.GetAlpha(372, 250), 255);
  }
}

INSTANTIATE_TEST_SUITE_P(States, ScreenshotTest, ::testing::ValuesIn(ScreenshotStateNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(ScreenshotPixelsTest, DownloadFooterBarAndDots) {
  wxImage image = Shoot("skin");
  ASSERT_TRUE(image.IsOk());
  double f = 0.02 + 0.7 * 0.1381;
  EXPECT_TRUE(PixelNear(image, 600, 445, 4, 2, 2));  // footer, right of the dots, above the text
  EXPECT_TRUE(PixelNear(image, 400, 496, 80, 81, 84));  // track beyond the fraction
  wxColour near_start = GradientAt(14.5, f);
  EXPECT_TRUE(PixelNear(image, 14, 496, near_start.Red(), near_start.Green(), near_start.Blue(), 6));
  wxColour before_end = GradientAt(80.5, f);
  EXPECT_TRUE(PixelNear(image, 80, 496, before_end.Red(), before_end.Green(), before_end.Blue(), 6));
  // Slide 0's dot is the 16-pixel gradient one; the next dot is grey.
  EXPECT_TRUE(PixelNear(image, 345, 433, 132, 255, 251, 12));
  EXPECT_TRUE(PixelNear(image, 367, 433, 89, 89, 89));
  // The footer's bottom corners are rounded off.
  EXPECT_EQ(image.GetAlpha(0, 499), 0);
  EXPECT_EQ(image.GetAlpha(743, 499), 0);
}

TEST(ScreenshotPixelsTest, UnknownTotalDrawsTheBaseFraction) {
  wxImage image = Shoot("unknown-total");
  ASSERT_TRUE(image.IsOk());
  wxColour start = GradientAt(13.5, 0.02);
  EXPECT_TRUE(PixelNear(image, 13, 496, start.Red(), start.Green(), start.Blue(), 8));
  EXPECT_TRUE(PixelNear(image, 20, 496, 80, 81, 84));
}

TEST(ScreenshotPixelsTest, SuccessFillsTheWholeBar) {
  wxImage image = Shoot("success");
  ASSERT_TRUE(image.IsOk());
  wxColour end = GradientAt(729.5, 1.0);
  EXPECT_TRUE(PixelNear(image, 729, 496, end.Red(), end.Green(), end.Blue(), 6));
  EXPECT_TRUE(PixelNear(image, 400, 496, GradientAt(400.5, 1.0).Red(),
                        GradientAt(400.5, 1.0).Green(), GradientAt(400.5, 1.0).Blue(), 6));
}

TEST(ScreenshotPixelsTest, ExitDuringInstallShowsTheDisabledCancelButton) {
  wxImage image = Shoot("exit-installing");
  ASSERT_TRUE(image.IsOk());
  EXPECT_TRUE(PixelNear(image, 367, 274, 90, 92, 96));
  EXPECT_TRUE(PixelNear(image, 429, 296, 90, 92, 96));
  // No dots while the question is open.
  wxImage exit = Shoot("exit");
  ASSERT_TRUE(exit.IsOk());
  EXPECT_FALSE(PixelNear(exit, 367, 274, 90, 92, 96)) << "a cancellable download has no greyed button";
}

TEST(ScreenshotPixelsTest, ExitConfirmationCoversTheDownload) {
  wxImage skin = Shoot("skin");
  wxImage exit = Shoot("exit");
  ASSERT_TRUE(skin.IsOk() && exit.IsOk());
  int differing = 0;
  for (int y = 190; y < 310; y += 10) {
    for (int x = 230; x < 510; x += 10) {
      if (skin.GetRed(x, y) != exit.GetRed(x, y) || skin.GetGreen(x, y) != exit.GetGreen(x, y) ||
          skin.GetBlue(x, y) != exit.GetBlue(x, y)) {
        ++differing;
      }
    }
  }
  EXPECT_GT(differing, 200) << "the dialog area looks like the plain download";
  // The footer below the dialog is unchanged.
  EXPECT_TRUE(PixelNear(exit, 600, 445, 4, 2, 2));
}

TEST(ScreenshotPixelsTest, LocationPageField) {
  wxImage image = Shoot("location");
  ASSERT_TRUE(image.IsOk());
  EXPECT_TRUE(PixelNear(image, 530, 330, 247, 248, 250));  // field fill right of the text
}

// The program offers help after a failure: the "安装帮助与完整包" link is
// drawn in the help colour below the action button, and nowhere else.
TEST(ScreenshotPixelsTest, HelpLinkAfterAFailureOnly) {
  struct Case {
    const char* state;
    bool link;
  };
  for (Case c : {Case{"error", true}, Case{"error-no-retry", true}, Case{"launch-error", true},
                 Case{"cancelled", false}, Case{"restart", false}}) {
    wxImage image = Shoot(c.state);
    ASSERT_TRUE(image.IsOk()) << c.state;
    int ink = 0;
    for (int y = 438; y < 462; ++y) {
      for (int x = 300; x < 444; ++x) ink += PixelNear(image, x, y, 55, 80, 108, 40) ? 1 : 0;
    }
    if (c.link) {
      EXPECT_GT(ink, 150) << c.state;
    } else {
      EXPECT_EQ(ink, 0) << c.state;
    }
  }
}

TEST(ScreenshotPixelsTest, SameLogicalSizeOnADoubleDensityDisplay) {
  wxImage image = Shoot("skin", "GDK_SCALE=2");
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetWidth(), 744);
  EXPECT_EQ(image.GetHeight(), 500);
}

TEST(ScreenshotStartTest, AnUnknownStateNameEndsStartUpWithoutAPicture) {
  ScreenshotLock lock;
  fs::remove(Picture("Skin"));
  EXPECT_NE(RunShot("Skin"), 0);
  EXPECT_FALSE(fs::exists(Picture("Skin")));
}

TEST(ScreenshotStartTest, BrokenPicturesEndStartUpWithTheFatalMessage) {
  // A bundle whose pictures lack one file: the window refuses to start and
  // the message goes to standard error before the (modal) message box,
  // which the time limit then closes.
  fs::path bundle = fs::path(INSTALLER_BINARY_DIR) / "ui-broken-bundle" / "Broken.app";
  fs::remove_all(bundle.parent_path());
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources" / "assets");
  fs::path assets(INSTALLER_UI_ASSETS);
  for (const auto& entry : fs::directory_iterator(assets)) {
    if (entry.path().filename() != "folder@2x.png") {
      fs::copy(entry.path(), bundle / "Contents" / "Resources" / "assets" / entry.path().filename());
    }
  }
  fs::path program = bundle / "Contents" / "MacOS" / "shot-skin";
  fs::copy(fs::path(INSTALLER_UI_SCREENSHOT_BIN) / "shot-skin", program);
  fs::path log = bundle.parent_path() / "stderr.txt";

  ScreenshotLock lock;
  fs::remove(Picture("skin"));
  std::string command = "timeout 5 '" + program.string() + "' </dev/null 2>'" + log.string() + "'";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  std::ifstream in(log);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(output.find("安装程序资源损坏，无法显示界面。请重新下载安装程序。\n"), std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(Picture("skin")));
  fs::remove_all(bundle.parent_path());
}

TEST(ScreenshotStartTest, AnyArgumentEndsStartUpAtOnce) {
  ScreenshotLock lock;
  fs::remove(Picture("skin"));
  EXPECT_NE(RunShot("skin", "", "--help"), 0);
  EXPECT_FALSE(fs::exists(Picture("skin")));
}

}  // namespace
}  // namespace installer
