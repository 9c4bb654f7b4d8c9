// The recovery journal of an install transaction ("journal.json" in the
// private transaction directory): what it holds, its text, and how that
// text is read back. The installed-product reading reads the same document.
#ifndef INSTALLER_INSTALL_TRANSACTION_JOURNAL_H_
#define INSTALLER_INSTALL_TRANSACTION_JOURNAL_H_

#include <cstdint>
#include <string>

namespace installer {

// A journal must stay below this many bytes; recovery refuses one that is
// not.
inline constexpr std::uint64_t kJournalSizeLimit = 16384;

// The phases, in the order they are written.
inline constexpr const char* kJournalPhases[] = {"preparing", "prepared", "backup", "applied",
                                                 "committed"};

struct TransactionJournal {
  double schema = 2;
  std::string product;      // the policy's product id
  std::string target;       // TargetLockIdentity of the install target
  std::string phase;        // one of kJournalPhases
  std::string version;      // release version being installed
  std::string seal;         // seal of the new bundle, verified at its source
  std::string old_inode;    // identity of the bundle found at the target; empty when none
  std::string new_inode;    // identity of "stage.app" once copied and verified
  std::string old_version;  // release version of the previous bundle, or empty
  std::string old_seal;     // seal of the previous bundle, or empty
};

// Compact JSON, keys in ascending order, non-ASCII text as UTF-8.
std::string SerializeJournal(const TransactionJournal& journal);

// Reads the first JSON value of `text` (whatever follows it is ignored)
// into a journal. Every member must be present with its type; a syntax
// error, a missing member or a wrong type throws the JSON library's error.
// The values themselves are not judged here.
TransactionJournal ParseJournal(const std::string& text);

// True when `phase` is one of kJournalPhases.
bool IsJournalPhase(const std::string& phase);

// The journal that recovery may act on, read from the whole text of
// "journal.json": below the size limit, readable by ParseJournal, of schema
// 2, written for `product_id` and the target whose TargetLockIdentity is
// `target_identity`, in a known phase. Throws "journal-invalid" or
// "journal-identity", or the JSON library's error for unreadable text.
TransactionJournal ReadRecoveryJournal(const std::string& text, const std::string& product_id,
                                       const std::string& target_identity);

}  // namespace installer

#endif  // INSTALLER_INSTALL_TRANSACTION_JOURNAL_H_
