/*
 * Reaches Ledgerkit's ExpenseDetail late bound, through IDispatch. Creation depends on
 * registration, so NewDetail goes through LedgerkitRegistryPath first, and DetailOn and Dispids
 * build on NewDetail. Function-local statics keep the registry path and the DISPIDs after the
 * first successful call. StatusOk and RequireOk then invoke a method by such an id on an object
 * the caller still owns.
 */
#include "bench/ledgerkit_late_bound.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "bench/expense_tables.h"

namespace bench {

using automation::ComPtr;
using automation::IDispatch;
using automation::Variant;

namespace {

// One IDispatch::Invoke by DISPID with no arguments, as a script host makes it; the result is
// cleared (a returned string freed) like a script's temporary.
inline automation::HRESULT InvokeNoArguments(IDispatch* object, automation::DISPID id,
                                             uint16_t flags, automation::VARIANT* result) {
  automation::DISPPARAMS none{nullptr, nullptr, 0, 0};
  automation::EXCEPINFO failure{};
  uint32_t argument_error = 0;
  return object->Invoke(id, automation::kLocaleEnglishUS, flags, &none, result, &failure,
                        &argument_error);
}

}  // namespace

const std::string& LedgerkitRegistryPath() {
  static const std::string path = [] {
    std::string file = DataFile("registry-expense-bench.txt");
    // Set before the library is opened and registered, and left set for the rest of the process;
    // the 1 replaces an inherited value.
    setenv("AUTOMATION_REGISTRY", file.c_str(), 1);
    automation::LoadedLibrary library = automation::LoadedLibrary::Open(LEDGERKIT_PATH);
    // A throw here leaves `path` uninitialized, so the next call tries the registration again.
    if (automation::Failed(library.RegisterServer())) throw std::runtime_error("cannot register");
    return file;
  }();
  return path;
}

ComPtr<IDispatch> NewDetail() {
  // Called for its effect alone: the ProgID must be registered before CreateObject looks it up.
  LedgerkitRegistryPath();
  return automation::CreateObject("Ledgerkit.ExpenseDetail");
}

// Invokes a status method; true when it answered "OK".
bool StatusOk(IDispatch* object, automation::DISPID id) {
  automation::VARIANT result;
  automation::VariantInit(&result);
  automation::HRESULT hr = InvokeNoArguments(object, id, automation::DISPATCH_METHOD, &result);
  // The type is tested before bstrVal is read, since the union holds a string only under VT_BSTR;
  // a failed call or another type gives false.
  bool ok = automation::Succeeded(hr) && result.vt == automation::VT_BSTR &&
            automation::BstrView(result.bstrVal) == u"OK";
  // Clearing frees the string, so it has to follow the comparison.
  automation::VariantClear(&result);
  return ok;
}

void RequireOk(IDispatch* object, automation::DISPID id, const char* what) {
  if (!StatusOk(object, id)) throw std::runtime_error(std::string(what) + " did not answer OK");
}

const LedgerkitDispids& Dispids() {
  static const LedgerkitDispids ids = [] {
    ComPtr<IDispatch> detail = NewDetail();
    auto id = [&](const char16_t* name) { return automation::DispidOfName(detail.get(), name); };
    // Filled by position, in the order of the struct's fields: "Delete" lands in `remove`,
    // "strDbName" in `db_name`.
    return LedgerkitDispids{id(u"MoveFirst"), id(u"MoveNext"), id(u"MoveLast"),
                            id(u"Insert"),    id(u"Delete"),   id(u"strDbName")};
  }();
  return ids;
}

ComPtr<IDispatch> DetailOn(const std::string& path) {
  ComPtr<IDispatch> detail = NewDetail();
  // Set by name, not through Dispids().db_name, so this does not need the ids resolved first.
  automation::PutProperty(detail.get(), u"strDbName", Variant::Utf8String(path));
  return detail;
}

}  // namespace bench
