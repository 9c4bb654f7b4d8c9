// The one seam where a test may act inside an install transaction between
// two of its steps that no stage callback separates: the crash tests kill
// the process there. Production code never sets it, and then reaching a
// point costs one atomic load.
#ifndef INSTALLER_INSTALL_TRANSACTION_TEST_POINT_H_
#define INSTALLER_INSTALL_TRANSACTION_TEST_POINT_H_

namespace installer {

// The points, reached in the order of the transaction:
//   "stage-file"      after each regular file of the bundle is copied and
//                     synced into the stage;
//   "journal-synced"  after "journal.tmp" is written and synced, before it
//                     is renamed over "journal.json".
using TransactionTestHook = void (*)(const char* point);

// Sets (or, with nullptr, clears) the hook for the whole process.
void SetTransactionTestHook(TransactionTestHook hook);

// Calls the hook, when one is set.
void ReachTransactionTestPoint(const char* point);

}  // namespace installer

#endif  // INSTALLER_INSTALL_TRANSACTION_TEST_POINT_H_
