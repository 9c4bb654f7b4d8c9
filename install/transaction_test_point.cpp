#include "install/transaction_test_point.h"

#include <atomic>

namespace installer {
namespace {
std::atomic<TransactionTestHook> g_hook{nullptr};
}  // namespace

void SetTransactionTestHook(TransactionTestHook hook) { g_hook.store(hook); }

void ReachTransactionTestPoint(const char* point) {
  if (const TransactionTestHook hook = g_hook.load()) hook(point);
}

}  // namespace installer
