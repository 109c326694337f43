/*
 * Works out the desk's data folder and, where no file exists yet, makes a sample expense database
 * there or at another path. The table is created directly by the engine, but the rows go in
 * through the registered automation class, by property and method calls. A failure while the rows
 * are added removes the file before the exception goes on to the caller.
 */
#include "expense_desk/sample_database.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "container/container_errors.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/server_name.h"

namespace container {

using automation::Variant;

// An empty variable counts as unset. With neither XDG_DATA_HOME nor HOME the result is relative to
// the working directory: ./.local/share/expense-desk. Only the path is built here;
// EnsureSampleDatabase creates the folder.
std::string DeskDataFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (data_home != nullptr && *data_home != 0) {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
  }
  return (base / "expense-desk").string();
}

namespace {

struct SampleRow {
  const char16_t* employee;
  const char16_t* type;
  // Currency scaled by 10,000, so 386500 is 38.65; integers keep the amounts exact.
  int64_t amount_ten_thousandths;
  const char16_t* description;
  const char16_t* purchased;
};

constexpr SampleRow kSampleRows[] = {
    {u"E1001", u"TRAVEL", 4128000, u"Train to the client workshop", u"3/4/2024"},
    {u"E1001", u"MEALS", 386500, u"Lunch with the workshop team", u"3/4/2024"},
    {u"E1002", u"OFFICE", 129900, u"Printer paper and toner", u"3/11/2024"},
    {u"E1003", u"AUTO", 652000, u"Mileage to the warehouse", u"3/15/2024"},
    {u"E1003", u"TOLL/PARK", 85000, u"Parking at the airport", u"3/18/2024"},
};

// The class's methods report failure as text in their return value, not only by throwing: anything
// but exactly "OK" becomes an exception that carries that text. The message says the file was
// created, so call this only after CreateExpenseDatabase.
void Expect(const Variant& status, const std::string& path, const char* step) {
  const std::u16string text = status.ToString();
  if (text != u"OK")
    throw ContainerError(automation::error_number::kAutomationError,
                         "The sample database " + path + " was created, but " + step +
                             " failed: " + automation::Utf8FromUtf16(text));
}

// Adds the sample rows through the registered expense record class; the instance (and with it
// the database it opened) is gone when this returns.
void FillSampleRows(const std::string& path, const automation::Registry& registry) {
  automation::ComPtr<automation::IDispatch> detail =
      automation::CreateObject("Ledgerkit.ExpenseDetail", registry);
  automation::PutProperty(detail.get(), u"strDbName", Variant::Utf8String(path));
  // One instance serves all the rows. Insert takes no arguments and works from what was set before
  // it, so each pass sets every field again, or a value from the previous row could carry over.
  for (const SampleRow& row : kSampleRows) {
    automation::PutProperty(detail.get(), u"strEmployeeId", Variant::String(row.employee));
    Variant type[] = {Variant::String(row.type)};
    Expect(automation::CallMethod(detail.get(), u"strSetExpenseType", type), path,
           "setting the expense type");
    automation::PutProperty(detail.get(), u"curAmountSpent",
                            Variant::FromCurrency({row.amount_ten_thousandths}));
    automation::PutProperty(detail.get(), u"strDescription", Variant::String(row.description));
    automation::PutProperty(detail.get(), u"dtmDatePurchased",
                            Variant::Date(Variant::String(row.purchased).ToDate()));
    Expect(automation::CallMethod(detail.get(), u"Insert"), path, "adding a sample row");
  }
}

}  // namespace

bool EnsureSampleDatabase(const std::string& path, const automation::Registry& registry) {
  // A server's table is the server's own: the desk opens what is there and never fills it.
  if (database_engine::IsServerName(path)) return false;
  std::error_code error;
  if (std::filesystem::exists(path, error)) return false;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent path, and then there is no folder to make.
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error)
      throw ContainerError(container_error::kPathFileAccess,
                           "Cannot create the folder " + folder.string() + " for the sample " +
                               "database: " + error.message());
  }
  database_engine::CreateExpenseDatabase(path);
  try {
    FillSampleRows(path, registry);
  } catch (...) {
    // A sample without its rows would stand in the way of the next attempt, which only makes
    // a sample when there is no file: take it away again.
    std::filesystem::remove(path, error);
    // Rethrows the first failure. The removal above takes an error_code, so a file that cannot be
    // removed does not replace that exception with its own.
    throw;
  }
  return true;
}

}  // namespace container
