#include "expense_record/expense_type_rule.h"

#include <array>

namespace expense_record {

std::u16string ExpenseTypeRefusalText() {
  std::u16string text(kExpenseTypeRefusalHead);
  text += kExpenseTypeRefusalTail;
  return text;
}

std::optional<std::u16string> AcceptExpenseType(std::u16string_view text) {
  static constexpr std::array<std::u16string_view, 5> kAccepted = {u"MEALS", u"TRAVEL", u"OFFICE",
                                                                   u"AUTO", u"TOLL/PARK"};
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  bool accepted = false;
  for (std::u16string_view candidate : kAccepted) accepted |= upper == candidate;
  if (!accepted) return std::nullopt;
  return upper;
}

}  // namespace expense_record
