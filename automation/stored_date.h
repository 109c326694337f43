// The one text form of a date in what the system stores and exchanges: 'YYYY-MM-DD HH:MM:SS',
// local time, to the whole second (the database's date columns, stored property sets and form
// files, CSV files). It sorts as text in date order and reads the same in any locale.
#ifndef AUTOMATION_STORED_DATE_H_
#define AUTOMATION_STORED_DATE_H_

#include <optional>
#include <string>
#include <string_view>

#include "automation/date_time.h"

namespace automation {

// Rounded to the whole second; nullopt for a date outside 1 January 100 .. 31 December 9999
// (or not a number).
std::optional<std::string> FormatStoredDate(DATE date);

// Reads 'YYYY-MM-DD HH:MM:SS', 'YYYY-MM-DDTHH:MM:SS' or 'YYYY-MM-DD' (midnight), nothing else:
// no blanks, exactly these digit counts, a real calendar day and time. nullopt otherwise.
std::optional<DATE> ParseStoredDate(std::u16string_view text);
std::optional<DATE> ParseStoredDate(std::string_view text);

// The parts as written when `text` has one of those forms, without checking the calendar
// (2024-02-30 gives its parts), so that a reader can tell a day that does not exist from a text
// of another kind.
std::optional<DateParts> ReadStoredDateParts(std::u16string_view text);
std::optional<DateParts> ReadStoredDateParts(std::string_view text);

}  // namespace automation

#endif  // AUTOMATION_STORED_DATE_H_
