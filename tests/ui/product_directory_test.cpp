#include "ui/product_directory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace installer {
namespace {

namespace fs = std::filesystem;

fs::path Utf8(const char* text) { return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text))); }

class ProductDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(INSTALLER_BINARY_DIR) / "ui-product-directory" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root;
};

TEST_F(ProductDirectoryTest, Rules) {
  fs::path busy = root / "Apps";
  fs::create_directories(busy);
  Touch(busy / "other.txt");
  fs::path ours = root / "Ours";
  fs::create_directories(ours);
  Touch(ours / ".velora-cindral-pelmark-install.json");
  fs::path empty = root / "Empty";
  fs::create_directories(empty);
  fs::path file = root / "file";
  Touch(file);
  fs::path product = root / Utf8("澄岚绘境");

  struct Case {
    const char* name;
    fs::path in, out;
  };
  const Case cases[] = {
      {"root", "/", fs::path("/") / Utf8("澄岚绘境")},
      {"non-empty without marker", busy, busy / Utf8("澄岚绘境")},
      {"with a trailing separator", busy.string() + "/", busy / Utf8("澄岚绘境")},
      {"non-lexical form", root / "x" / ".." / "Apps", busy / Utf8("澄岚绘境")},
      {"our own install", ours, ours},
      {"empty", empty, empty},
      {"missing", root / "nothing", root / "nothing"},
      {"a file", file, file},
      {"already the product folder", product, product},
      {"product folder with separator", product.string() + "/", product.string() + "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProductDirectory(c.in), c.out) << c.name;
  }
}

}  // namespace
}  // namespace installer
