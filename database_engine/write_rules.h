// The rules of writing that hold whatever store sits behind the engine: which ids a new row may
// get, and how a change that the database refused or that another program overtook is reported.
// A backend calls these where it finds the case; the texts are the same for every store.
#ifndef DATABASE_ENGINE_WRITE_RULES_H_
#define DATABASE_ENGINE_WRITE_RULES_H_

#include <cstdint>
#include <limits>
#include <string_view>

namespace database_engine {

// The components hold an expense id in a Long, so no row may be stored with an id beyond it.
inline constexpr int64_t kLargestExpenseId = std::numeric_limits<int32_t>::max();
inline constexpr int64_t kSmallestExpenseId = std::numeric_limits<int32_t>::min();

// Raises "no more ids" (3028) unless `id`, the id a new row got inside a transaction not yet
// committed, fits a Long; the caller's transaction then rolls back and nothing is stored.
void CheckNewRowId(int64_t id, std::string_view file);
// Raises "value not storable" (3017) unless `id`, an id that a tool gives a row it appends,
// fits a Long.
void CheckGivenRowId(int64_t id);
// "No more ids" for a store that found its id space used up before it could give one.
[[noreturn]] void RaiseNoMoreIds(std::string_view file);

// The database itself turned the change down: `doing` says what was tried ("changing the row
// ExpenseID 7"), `reason` why (a constraint's message, or that a trigger ignored it).
[[noreturn]] void RaiseChangeRefused(std::string_view file, std::string_view doing,
                                     std::string_view reason);
// The trigger case of RaiseChangeRefused: the statement ran and changed no row.
[[noreturn]] void RaiseChangedNothing(std::string_view file, std::string_view doing);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_WRITE_RULES_H_
