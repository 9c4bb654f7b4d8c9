#include "platform/property_list.h"

#include <plist/plist.h>

#include <functional>
#include <string>
#include <vector>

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

using testing::BinaryPropertyList;
using Build = std::function<void(BinaryPropertyList&, std::vector<std::uint32_t>& keys,
                                 std::vector<std::uint32_t>& values)>;

// A binary dictionary {CFBundleIdentifier: "com.example.app"} plus what
// `extra` adds to it.
std::string BinaryInfo(const Build& extra) {
  BinaryPropertyList plist;
  std::vector<std::uint32_t> keys = {plist.Add(BinaryPropertyList::Ascii("CFBundleIdentifier"))};
  std::vector<std::uint32_t> values = {plist.Add(BinaryPropertyList::Ascii("com.example.app"))};
  extra(plist, keys, values);
  const std::uint32_t root = plist.Add(BinaryPropertyList::Dictionary(keys, values));
  return plist.Encode(root);
}

// "Deep": `depth` arrays, one inside the other, around an empty string.
Build NestedArrays(int depth, bool shared_pairs = false) {
  return [=](BinaryPropertyList& plist, auto& keys, auto& values) {
    std::uint32_t inner = plist.Add(BinaryPropertyList::Ascii(""));
    for (int i = 0; i < depth; ++i) {
      inner = plist.Add(shared_pairs ? BinaryPropertyList::Array({inner, inner})
                                     : BinaryPropertyList::Array({inner}));
    }
    keys.push_back(plist.Add(BinaryPropertyList::Ascii("Deep")));
    values.push_back(inner);
  };
}

Build Entry(std::string key_object, std::string value_object) {
  return [=](BinaryPropertyList& plist, auto& keys, auto& values) {
    keys.push_back(plist.Add(key_object));
    values.push_back(plist.Add(value_object));
  };
}

std::string XmlInfo(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.example.app</string>" +
         body + "</dict></plist>";
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string XmlNested(int depth) {
  return XmlInfo("<key>Deep</key>" + Repeat("<array>", depth) + "<string>x</string>" +
                 Repeat("</array>", depth));
}

// Documents libplist would abort on, recurse through too deeply, or take
// unbounded time or memory for: each is read as no dictionary at all, so an
// identifier cut at a NUL can never pass for another.
TEST(PropertyListTest, HostileDocumentsAreRefusedWhole) {
  using P = BinaryPropertyList;
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"ASCII value with NUL", BinaryInfo(Entry(P::Ascii("Name"), P::Ascii(std::string("a\0b", 3))))},
      {"ASCII key with NUL", BinaryInfo(Entry(P::Ascii(std::string("Na\0me", 5)), P::Ascii("x")))},
      {"UTF-16 value with NUL",
       BinaryInfo(Entry(P::Ascii("Name"), P::Utf16(std::u16string(u"com.example.app\0evil", 20))))},
      {"UTF-16 key with NUL",
       BinaryInfo(Entry(P::Utf16(std::u16string(u"Key\0", 4)), P::Ascii("x")))},
      {"100000 nested arrays", BinaryInfo(NestedArrays(100000))},
      {"32 nested arrays under the dictionary", BinaryInfo(NestedArrays(32))},
      {"shared pairs expanding to 2^28 values", BinaryInfo(NestedArrays(28, true))},
      {"array that contains itself",
       BinaryInfo([](P& plist, auto& keys, auto& values) {
         keys.push_back(plist.Add(P::Ascii("Loop")));
         const std::uint32_t loop = plist.Add("");
         plist.Set(loop, P::Array({loop}));
         values.push_back(loop);
       })},
      {"one 64 KiB text referenced 200 times",
       BinaryInfo([](P& plist, auto& keys, auto& values) {
         const std::uint32_t big = plist.Add(P::Ascii(std::string(65536, 'x')));
         keys.push_back(plist.Add(P::Ascii("Many")));
         values.push_back(plist.Add(P::Array(std::vector<std::uint32_t>(200, big))));
       })},
      {"key that is not text",
       BinaryInfo([](P& plist, auto& keys, auto& values) {
         keys.push_back(plist.Add(P::Array({})));
         values.push_back(plist.Add(P::Ascii("x")));
       })},
      {"XML &#0; in a value", XmlInfo("<key>Name</key><string>a&#0;b</string>")},
      {"XML &#x0000; in a key", XmlInfo("<key>N&#x0000;</key><string>x</string>")},
      {"XML character reference beyond Unicode", XmlInfo("<key>N</key><string>&#x110000;</string>")},
      {"XML NUL byte", XmlInfo(std::string("<key>N</key><string>a\0b</string>", 30))},
      {"XML 60000 nested arrays", XmlNested(60000)},
      {"XML 32 nested arrays under the dictionary", XmlNested(32)},
      {"XML 200000 entities in one text",
       XmlInfo("<key>N</key><string>" + Repeat("&amp;", 200000) + "</string>")},
      {"XML markup hidden in a comment", XmlInfo("<!-- <array> --><key>N</key><string/>")},
      {"XML text that is not UTF-8", XmlInfo("<key>N</key><string>1.2\xB3" "3</string>")},
      {"binary ASCII text with a high byte", BinaryInfo(Entry(P::Ascii("N"), P::Ascii("caf\xE9")))},
      {"binary key that is not UTF-8", BinaryInfo(Entry(P::Ascii("N\xFF"), P::Ascii("x")))},
      {"UTF-16 text with a lone surrogate",
       BinaryInfo(Entry(P::Ascii("N"), P::Utf16(u"com.example.app" + std::u16string(1, 0xD800))))},
      {"UTF-16 text with a lone low surrogate",
       BinaryInfo(Entry(P::Ascii("N"), P::Utf16(std::u16string(1, 0xDC00) + u"x")))},
      {"duplicate key",
       BinaryInfo(Entry(P::Ascii("CFBundleIdentifier"), P::Ascii("com.example.other")))},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.data.size(), 1048576u) << c.name;
    EXPECT_TRUE(ParsePropertyListDictionary(c.data).empty()) << c.name;
  }
}

// The limits sit above any real Info.plist: nesting up to the limit, shared
// objects, entities and character references are read.
TEST(PropertyListTest, RealShapesWithinTheLimitsAreRead) {
  using P = BinaryPropertyList;
  struct Case {
    const char* name;
    std::string data;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"31 nested arrays", BinaryInfo(NestedArrays(31)), "CFBundleIdentifier", "com.example.app"},
      {"XML 31 nested arrays", XmlNested(31), "CFBundleIdentifier", "com.example.app"},
      {"shared text", BinaryInfo([](P& plist, auto& keys, auto& values) {
         const std::uint32_t text = plist.Add(P::Ascii("1.2.3"));
         keys.push_back(plist.Add(P::Ascii("CFBundleShortVersionString")));
         values.push_back(text);
         keys.push_back(plist.Add(P::Ascii("TQReleaseVersion")));
         values.push_back(text);
         keys.push_back(plist.Add(P::Ascii("Versions")));
         values.push_back(plist.Add(P::Array({text, text, text})));
       }),
       "TQReleaseVersion", "1.2.3"},
      {"UTF-16 text", BinaryInfo(Entry(P::Ascii("CFBundleName"), P::Utf16(u"澄岚绘境"))),
       "CFBundleName", "澄岚绘境"},
      {"UTF-16 surrogate pair", BinaryInfo(Entry(P::Ascii("Emoji"), P::Utf16(u"a\U0001F600"))),
       "Emoji", "a\xF0\x9F\x98\x80"},
      {"XML entities and references",
       XmlInfo("<!-- names --><key>NSHumanReadableCopyright</key>"
               "<string>A &amp; B &#x6F84;&#23706; &lt;c&gt;</string>"),
       "NSHumanReadableCopyright", "A & B 澄岚 <c>"},
  };
  for (const Case& c : cases) {
    const PropertyListDictionary dict = ParsePropertyListDictionary(c.data);
    EXPECT_EQ(dict.count("CFBundleIdentifier"), 1u) << c.name;
    const auto found = dict.find(c.key);
    ASSERT_NE(found, dict.end()) << c.name;
    EXPECT_EQ(found->second, c.value) << c.name;
  }
}

}  // namespace
}  // namespace installer
