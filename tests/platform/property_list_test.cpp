#include "platform/property_list.h"

#include <plist/plist.h>

#include <string>

#include <gtest/gtest.h>

#include "support/property_list_encoding.h"

namespace installer {
namespace {

// Builds the same dictionary the tests read back, so both encodings are
// produced by a real writer rather than typed by hand.
plist_t SampleDictionary() {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.app"));
  plist_dict_set_item(dict, "TQReleaseVersion", plist_new_string("1.2.3"));
  plist_dict_set_item(dict, "CFBundleName", plist_new_string("澄岚绘境"));
  plist_dict_set_item(dict, "LSRequiresNativeExecution", plist_new_bool(1));
  plist_dict_set_item(dict, "Count", plist_new_uint(7));
  return dict;
}

std::string Encode(bool binary) {
  plist_t dict = SampleDictionary();
  std::string text = testing::EncodePropertyList(dict, binary);
  plist_free(dict);
  return text;
}

class PropertyListEncodingTest : public ::testing::TestWithParam<bool> {};

TEST_P(PropertyListEncodingTest, ReadsStringsAndMarksOtherTypes) {
  const std::string data = Encode(GetParam());
  ASSERT_EQ(data.rfind("bplist00", 0) == 0, GetParam());
  const PropertyListDictionary dict = ParsePropertyListDictionary(data);
  ASSERT_EQ(dict.size(), 5u);
  EXPECT_EQ(dict.at("CFBundleIdentifier"), "com.example.app");
  EXPECT_EQ(dict.at("TQReleaseVersion"), "1.2.3");
  EXPECT_EQ(dict.at("CFBundleName"), "澄岚绘境");
  EXPECT_FALSE(dict.at("LSRequiresNativeExecution").has_value());
  EXPECT_FALSE(dict.at("Count").has_value());
}

INSTANTIATE_TEST_SUITE_P(XmlAndBinary, PropertyListEncodingTest, ::testing::Bool());

TEST(PropertyListTest, MalformedOrNonDictionaryInputIsEmpty) {
  const std::string xml = Encode(false);
  const std::string binary = Encode(true);
  const std::string array_plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
      "<string>a</string></array></plist>";
  for (const std::string& data :
       {std::string(), std::string("not a plist"), xml.substr(0, xml.size() / 2),
        binary.substr(0, binary.size() - 12), array_plist, std::string("bplist00\0\0\0", 11)}) {
    EXPECT_TRUE(ParsePropertyListDictionary(data).empty()) << data.size();
  }
}

}  // namespace
}  // namespace installer
