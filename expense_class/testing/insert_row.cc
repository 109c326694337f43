// A second program for the tests: creates Ledgerkit.ExpenseDetail through the registry named by
// AUTOMATION_REGISTRY, binds it to the database given, and inserts one row.
//
//   ledgerkit_insert_row DATABASE EMPLOYEE_ID
//
// Exits 0 when Insert answers "OK"; otherwise prints the status or the error and exits 1.
#include <cstdio>
#include <string>

#include "automation/client.h"
#include "automation/error.h"
#include "automation/loader.h"

int main(int argc, char** argv) {
  using automation::Variant;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE EMPLOYEE_ID\n", argv[0]);
    return 2;
  }
  try {
    automation::ComPtr<automation::IDispatch> detail =
        automation::CreateObject("Ledgerkit.ExpenseDetail");
    automation::PutProperty(detail.get(), u"strDbName", Variant::Utf8String(argv[1]));
    automation::PutProperty(detail.get(), u"strEmployeeId", Variant::Utf8String(argv[2]));
    std::string status = automation::CallMethod(detail.get(), u"Insert").ToUtf8();
    if (status != "OK") {
      std::fprintf(stderr, "Insert answered: %s\n", status.c_str());
      return 1;
    }
    return 0;
  } catch (const automation::ComError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
