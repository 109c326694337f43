#include "container/row_counter.h"

#include "automation/client.h"
#include "automation/loader.h"

namespace container {

using automation::Variant;

void RowCounter::Open(const std::string& path) {
  detail_.Reset();
  automation::ComPtr<automation::IDispatch> detail =
      automation::CreateObject("Ledgerkit.ExpenseDetail", registry_);
  automation::PutProperty(detail.get(), u"strDbName", Variant::Utf8String(path));
  detail_ = std::move(detail);
}

RowCounter::Position RowCounter::Locate(int32_t expense_id) {
  Position position;
  if (!detail_) return position;
  // A bound on the walk, in case a table changes under it without end.
  constexpr int32_t kLongestWalk = 10'000'000;
  std::u16string status = automation::CallMethod(detail_.get(), u"MoveFirst").ToString();
  while (status == u"OK" && position.count < kLongestWalk) {
    ++position.count;
    if (automation::GetProperty(detail_.get(), u"lngExpenseId").ToLong() == expense_id &&
        position.row == 0)
      position.row = position.count;
    status = automation::CallMethod(detail_.get(), u"MoveNext").ToString();
  }
  // "BOF" on an empty table and "EOF" past the last row end the walk as expected; anything
  // else is the description of a row that could not be read.
  position.complete = status == u"EOF" || status == u"BOF";
  return position;
}

}  // namespace container
