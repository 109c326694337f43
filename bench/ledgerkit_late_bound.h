// Ledgerkit's ExpenseDetail as a script reaches it, for the benchmarks: created by ProgID
// through a registry of the run's own, called through IDispatch::Invoke with DISPIDs resolved
// once. Called on one thread only.
#ifndef BENCH_LEDGERKIT_LATE_BOUND_H_
#define BENCH_LEDGERKIT_LATE_BOUND_H_

#include <string>

#include "automation/com.h"
#include "automation/com_ptr.h"

namespace bench {

// Registers Ledgerkit into the run's registry file (once) and gives that file's path.
const std::string& LedgerkitRegistryPath();

// A new ExpenseDetail, by ProgID.
automation::ComPtr<automation::IDispatch> NewDetail();
// A new ExpenseDetail bound to the database `name` (a file path or a server URI).
automation::ComPtr<automation::IDispatch> DetailOn(const std::string& name);

// Invokes a status method with no arguments; true when it answered "OK".
bool StatusOk(automation::IDispatch* object, automation::DISPID id);
// The same; throws std::runtime_error naming `what` when the answer is not "OK".
void RequireOk(automation::IDispatch* object, automation::DISPID id, const char* what);

// The DISPIDs the benchmarks invoke, resolved by name once, as a script host resolves them.
struct LedgerkitDispids {
  automation::DISPID move_first, move_next, move_last, insert, remove, db_name;
};
const LedgerkitDispids& Dispids();

}  // namespace bench

#endif  // BENCH_LEDGERKIT_LATE_BOUND_H_
