#include "install/transaction_journal.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "app/preflight_error.h"

namespace installer {

std::string SerializeJournal(const TransactionJournal& journal) {
  nlohmann::json doc = nlohmann::json::object();  // keys kept in sorted order
  doc["schema"] = 2;
  doc["product"] = journal.product;
  doc["target"] = journal.target;
  doc["phase"] = journal.phase;
  doc["version"] = journal.version;
  doc["seal"] = journal.seal;
  doc["old_inode"] = journal.old_inode;
  doc["new_inode"] = journal.new_inode;
  doc["old_version"] = journal.old_version;
  doc["old_seal"] = journal.old_seal;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TransactionJournal ParseJournal(const std::string& text) {
  // The stream reader stops after the first value; comments are refused.
  std::istringstream stream(text);
  nlohmann::json doc;
  stream >> doc;
  TransactionJournal journal;
  const nlohmann::json& schema = doc.at("schema");
  if (!schema.is_number()) {
    throw nlohmann::json::type_error::create(302, "\"schema\" is not a number", &schema);
  }
  journal.schema = schema.get<double>();
  journal.product = doc.at("product").get<std::string>();
  journal.target = doc.at("target").get<std::string>();
  journal.phase = doc.at("phase").get<std::string>();
  journal.version = doc.at("version").get<std::string>();
  journal.seal = doc.at("seal").get<std::string>();
  journal.old_inode = doc.at("old_inode").get<std::string>();
  journal.new_inode = doc.at("new_inode").get<std::string>();
  journal.old_version = doc.at("old_version").get<std::string>();
  journal.old_seal = doc.at("old_seal").get<std::string>();
  return journal;
}

bool IsJournalPhase(const std::string& phase) {
  for (const char* known : kJournalPhases) {
    if (phase == known) return true;
  }
  return false;
}

TransactionJournal ReadRecoveryJournal(const std::string& text, const std::string& product_id,
                                       const std::string& target_identity) {
  Require(text.size() < kJournalSizeLimit, "journal-invalid", "恢复记录无效。");
  const TransactionJournal journal = ParseJournal(text);
  Require(journal.schema == 2 && journal.product == product_id &&
              journal.target == target_identity,
          "journal-identity", "恢复记录不属于本产品目标。");
  Require(IsJournalPhase(journal.phase), "journal-invalid", "未知恢复阶段。");
  return journal;
}

}  // namespace installer
