#include "platform/sha256.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace installer::platform {
namespace {

TEST(Sha256ContextTest, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256Context context;
    context.Update(c.input.data(), c.input.size());
    EXPECT_EQ(HexEncode(context.Final()), c.digest) << c.input.size() << " bytes";
  }
}

TEST(Sha256ContextTest, PiecewiseUpdatesEqualOneUpdate) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 31 + 7));
  Sha256Context whole;
  whole.Update(data.data(), data.size());
  Sha256Context pieces;
  std::size_t offset = 0;
  for (std::size_t step = 1; offset < data.size(); step = step * 3 + 1) {
    const std::size_t n = std::min(step, data.size() - offset);
    pieces.Update(data.data() + offset, n);
    pieces.Update(data.data(), 0);
    offset += n;
  }
  EXPECT_EQ(HexEncode(pieces.Final()), HexEncode(whole.Final()));
}

// Every byte value, so a swapped nibble, an upper-case digit or a sign
// extension of bytes above 0x7f shows.
TEST(HexEncodeTest, EveryByteInLowerCaseHighNibbleFirst) {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  const std::string hex = HexEncode(bytes);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(2 * 0x7e, 8), "7e7f8081");
  EXPECT_EQ(hex.substr(2 * 0xa5, 2), "a5");
  EXPECT_EQ(hex.substr(2 * 0xfc), "fcfdfeff");
  EXPECT_EQ(HexEncode(std::string_view()), "");
}

}  // namespace
}  // namespace installer::platform
