// The journal's text: compact, sorted, every member; and how strictly it is
// read back.
#include "install/transaction_journal.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace installer {
namespace {

TransactionJournal Sample() {
  TransactionJournal journal;
  journal.product = "velora-cindral-pelmark";
  journal.target = "/applications/澄岚绘境.app";
  journal.phase = "prepared";
  journal.version = "2.1.0";
  journal.seal = std::string(64, 'a');
  journal.old_inode = "2049:77";
  journal.new_inode = "2049:91";
  journal.old_version = "2.0.0";
  journal.old_seal = std::string(64, 'b');
  return journal;
}

TEST(TransactionJournalTest, TextIsCompactSortedAndComplete) {
  EXPECT_EQ(SerializeJournal(Sample()),
            "{\"new_inode\":\"2049:91\",\"old_inode\":\"2049:77\",\"old_seal\":\"" +
                std::string(64, 'b') +
                "\",\"old_version\":\"2.0.0\",\"phase\":\"prepared\",\"product\":"
                "\"velora-cindral-pelmark\",\"schema\":2,\"seal\":\"" +
                std::string(64, 'a') +
                "\",\"target\":\"/applications/澄岚绘境.app\",\"version\":\"2.1.0\"}");
}

TEST(TransactionJournalTest, ReadsBackWhatWasWritten) {
  const TransactionJournal read = ParseJournal(SerializeJournal(Sample()));
  const TransactionJournal want = Sample();
  EXPECT_EQ(read.schema, 2);
  EXPECT_EQ(read.product, want.product);
  EXPECT_EQ(read.target, want.target);
  EXPECT_EQ(read.phase, want.phase);
  EXPECT_EQ(read.version, want.version);
  EXPECT_EQ(read.seal, want.seal);
  EXPECT_EQ(read.old_inode, want.old_inode);
  EXPECT_EQ(read.new_inode, want.new_inode);
  EXPECT_EQ(read.old_version, want.old_version);
  EXPECT_EQ(read.old_seal, want.old_seal);
  // What follows the first value is not read.
  EXPECT_EQ(ParseJournal(SerializeJournal(Sample()) + "garbage{").phase, "prepared");
}

TEST(TransactionJournalTest, DamagedTextThrowsTheLibraryError) {
  const std::string good = SerializeJournal(Sample());
  nlohmann::json doc = nlohmann::json::parse(good);
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"comment", "/* x */" + good},
      {"array", "[1,2]"},
  };
  for (const char* key : {"schema", "product", "target", "phase", "version", "seal", "old_inode",
                          "new_inode", "old_version", "old_seal"}) {
    nlohmann::json missing = doc;
    missing.erase(key);
    cases.push_back({key, missing.dump()});
    nlohmann::json retyped = doc;
    retyped[key] = std::string(key) == "schema" ? nlohmann::json("2") : nlohmann::json(2);
    cases.push_back({key, retyped.dump()});
  }
  nlohmann::json boolean_schema = doc;
  boolean_schema["schema"] = true;
  cases.push_back({"boolean schema", boolean_schema.dump()});
  for (const Case& c : cases) {
    EXPECT_THROW(ParseJournal(c.text), nlohmann::json::exception) << c.name << ": " << c.text;
  }
}

}  // namespace
}  // namespace installer
