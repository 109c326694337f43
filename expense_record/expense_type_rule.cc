/*
 * Matches a text against five fixed expense types, ignoring ASCII case only, and joins the refusal
 * text from its two pieces.
 */
#include "expense_record/expense_type_rule.h"

#include <array>

#include "automation/ascii.h"

namespace expense_record {

std::u16string ExpenseTypeRefusalText() {
  std::u16string text(kExpenseTypeRefusalHead);
  text += kExpenseTypeRefusalTail;
  return text;
}

std::optional<std::u16string> AcceptExpenseType(std::u16string_view text) {
  static constexpr std::array<std::u16string_view, 5> kAccepted = {u"MEALS", u"TRAVEL", u"OFFICE",
                                                                   u"AUTO", u"TOLL/PARK"};
  // Each accepted type in capitals, as it is stored.
  for (std::u16string_view candidate : kAccepted) {
    // The result is a copy of the table's spelling, not of `text`: "Toll/Park" gives "TOLL/PARK".
    if (automation::EqualsIgnoringAsciiCase(text, candidate)) return std::u16string(candidate);
  }
  return std::nullopt;
}

}  // namespace expense_record
