// The engine's error numbers. Every failure of the engine is a ComError with one of these
// numbers, the source "Database engine" and a description that names the file, table, column or
// row concerned and, where there is one, what to do about it. The README's table lists them.
#ifndef DATABASE_ENGINE_ENGINE_ERRORS_H_
#define DATABASE_ENGINE_ENGINE_ERRORS_H_

#include <cstdint>
#include <string_view>

namespace database_engine {

inline constexpr std::u16string_view kEngineErrorSource = u"Database engine";

namespace engine_error {
// Opening a database.
constexpr int32_t kNoSuchFile = 3001;     // the file does not exist or cannot be reached
constexpr int32_t kNotAFile = 3002;       // a directory or another kind of non-regular file
constexpr int32_t kNotADatabase = 3003;   // empty, not a database file, truncated or damaged
constexpr int32_t kNoSuchTable = 3004;    // no table Expenses (or a table the engine cannot open)
constexpr int32_t kMissingColumn = 3005;  // the table lacks one of the seven columns
constexpr int32_t kWrongColumnType =
    3006;                            // a column is declared with a type that would alter values
constexpr int32_t kLocked = 3007;    // another program holds the lock past the wait
constexpr int32_t kReadOnly = 3008;  // the file (or its medium) cannot be written
// Using a recordset.
constexpr int32_t kNoCurrentRecord = 3009;   // a move past the end, or no row to work on
constexpr int32_t kNoPendingRow = 3010;      // Update or a column assignment without AddNew/Edit
constexpr int32_t kRowDeleted = 3011;        // the row was deleted (by another program)
constexpr int32_t kRowChanged = 3012;        // the row was changed by another program since Edit
constexpr int32_t kNotABookmark = 3013;      // a value that no recordset gave as a bookmark
constexpr int32_t kClosed = 3014;            // the recordset or the database is closed
constexpr int32_t kNoSuchColumn = 3015;      // a column name that the table does not have
constexpr int32_t kColumnReadOnly = 3016;    // ExpenseID is given by the database
constexpr int32_t kValueNotStorable = 3017;  // a value that the column's kind cannot hold
constexpr int32_t kNoSuchWorkspace = 3018;   // a workspace index other than 0
constexpr int32_t kInvalidArgument = 3019;   // an update type or move option not offered
constexpr int32_t kIoError = 3020;           // the disk is full or the file cannot be read/written
constexpr int32_t kStoreFailure = 3021;      // any other failure of the store, with its message
constexpr int32_t kTooManyRows = 3022;       // RecordCount beyond the range of a Long
// Tools.
constexpr int32_t kFileExists = 3023;    // creating a database over an existing file
constexpr int32_t kCannotCreate = 3024;  // the new file cannot be made where asked
constexpr int32_t kDuplicateId = 3025;   // an imported ExpenseID that the table already holds
// Writing.
constexpr int32_t kValueTooLarge = 3026;  // a value (or a row) beyond what the store can hold
constexpr int32_t kChangeRefused = 3027;  // the database refused the change: a constraint of the
                                          // file failed, or a trigger made it change nothing
constexpr int32_t kNoMoreIds = 3028;      // the next id would not fit a Long
// A server.
constexpr int32_t kConnectionLost = 3029;  // the connection to the server dropped
constexpr int32_t kOutcomeUnknown = 3030;  // a change was sent with its commit and no answer came
// A file.
constexpr int32_t kFileReplaced = 3031;  // the open file was deleted or replaced at its path
// A server.
constexpr int32_t kNoRights = 3032;  // the server refused the change for want of rights
}  // namespace engine_error

// Throws ComError(number, "Database engine", description). The description is UTF-8.
[[noreturn]] void RaiseEngineError(int32_t number, std::string_view description);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_ENGINE_ERRORS_H_
