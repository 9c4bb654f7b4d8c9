// Fuzzes the reading of the install transaction's recovery journal: every
// text either yields a journal that recovery may act on (of this product and
// target, a known phase, below the size limit, and written back to the same
// text it would be read as), or is refused with "journal-invalid" or
// "journal-identity", or by the JSON library. Anything else (another error,
// a broken promise, a sanitizer report) aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/preflight_error.h"
#include "install/transaction_journal.h"

namespace installer {
namespace {

constexpr const char* kProduct = "velora-cindral-pelmark";
constexpr const char* kTarget = "/applications/澄岚绘境.app";

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "journal invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckAccepted(const std::string& text, const TransactionJournal& journal) {
  Check(text.size() < kJournalSizeLimit, "size limit");
  Check(journal.schema == 2, "schema");
  Check(journal.product == kProduct && journal.target == kTarget, "identity");
  Check(IsJournalPhase(journal.phase), "phase");
  // Written again and read back, the journal is the same journal.
  const std::string written = SerializeJournal(journal);
  const TransactionJournal again = ReadRecoveryJournal(written, kProduct, kTarget);
  Check(again.phase == journal.phase && again.version == journal.version &&
            again.seal == journal.seal && again.old_inode == journal.old_inode &&
            again.new_inode == journal.new_inode && again.old_version == journal.old_version &&
            again.old_seal == journal.old_seal,
        "round trip");
  Check(SerializeJournal(again) == written, "stable text");
}

}  // namespace
}  // namespace installer

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace installer;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    CheckAccepted(text, ReadRecoveryJournal(text, kProduct, kTarget));
  } catch (const PreflightError& error) {
    Check(error.code == "journal-invalid" || error.code == "journal-identity", "error code");
    Check(error.retryable, "retryable");
  } catch (const nlohmann::json::exception&) {
    // Unreadable text: the library's own error reaches the install service.
  }
  return 0;
}
