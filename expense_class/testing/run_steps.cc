// A second program for the tests: creates Ledgerkit.ExpenseDetail through the registry named by
// AUTOMATION_REGISTRY, binds it to the database given, and takes the steps given in order.
//
//   ledgerkit_run_steps DATABASE STEP...
//
// A STEP `property=value` assigns the String value to the property; any other STEP is a method
// called without arguments, which must answer "OK". Exits 0 when every step succeeded;
// otherwise prints the step and its status or error and exits 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "automation/error.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"

int main(int argc, char** argv) {
  using automation::Variant;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATABASE STEP...\n", argv[0]);
    return 2;
  }
  const char* step = "creating Ledgerkit.ExpenseDetail";
  try {
    automation::ComPtr<automation::IDispatch> detail =
        automation::CreateObject("Ledgerkit.ExpenseDetail");
    step = "strDbName";
    automation::PutProperty(detail.get(), u"strDbName", Variant::Utf8String(argv[1]));
    for (int i = 2; i < argc; ++i) {
      step = argv[i];
      if (const char* equals = std::strchr(step, '=')) {
        const std::string property(step, equals);
        automation::PutProperty(detail.get(), automation::Utf16FromUtf8(property),
                                Variant::Utf8String(equals + 1));
        continue;
      }
      const std::string status =
          automation::CallMethod(detail.get(), automation::Utf16FromUtf8(step)).ToUtf8();
      if (status != "OK") {
        std::fprintf(stderr, "%s answered: %s\n", step, status.c_str());
        return 1;
      }
    }
    return 0;
  } catch (const automation::ComError& error) {
    std::fprintf(stderr, "%s: %s\n", step, error.what());
    return 1;
  }
}
