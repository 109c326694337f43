// The one text form in which the engine stores a date: 'YYYY-MM-DD HH:MM:SS', local time, to
// the whole second. It sorts as text in date order and reads the same in any locale.
#ifndef DATABASE_ENGINE_STORED_DATE_H_
#define DATABASE_ENGINE_STORED_DATE_H_

#include <optional>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace database_engine {

// nullopt for a date outside 1 January 100 .. 31 December 9999 (or not a number).
std::optional<std::string> FormatStoredDate(automation::DATE date);

// Reads 'YYYY-MM-DD HH:MM:SS', 'YYYY-MM-DDTHH:MM:SS' or 'YYYY-MM-DD' (midnight), nothing else:
// no blanks, exactly these digit counts, a real calendar day and time. nullopt otherwise.
std::optional<automation::DATE> ParseStoredDate(std::u16string_view text);
std::optional<automation::DATE> ParseStoredDate(std::string_view text);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_STORED_DATE_H_
