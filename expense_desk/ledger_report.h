// What the ledger hands on: the rows in view (its filter and its order) as the CSV that
// `expensedb export` writes, through the safe file writer (a reader sees the old file or the
// whole new one); and a printed report of them, for a printer or a PDF file: the filter, the
// count and total, the totals by type and by month with a bar chart of each, then the rows,
// paginated with the column headers on every page and "Page k of N" at the foot.
//
// Both read the rows page by page with a reader of their own, so memory stays the same for any
// number of rows. Nothing here runs on another thread; a long report is the caller's to run
// where it may take its time.
#ifndef EXPENSE_DESK_LEDGER_REPORT_H_
#define EXPENSE_DESK_LEDGER_REPORT_H_

#include <QString>
#include <cstdint>
#include <string>

#include "database_engine/expense_reader.h"

class QPagedPaintDevice;

namespace container {

// Writes the rows of `database` that match `filter`, in `order`, to `csv_path`; returns how many.
// Throws ComError (the engine's, or the file's naming it); a file that was there is then as it
// was.
int64_t ExportLedgerCsv(const std::string& database, const database_engine::ExpenseFilter& filter,
                        const database_engine::ExpenseOrder& order, const std::string& csv_path);

// "Text contains "taxi", type TRAVEL, purchased 2024-01-01 to 2024-03-31": the filter as the
// report's heading says it; "All expenses" when it has no part.
QString FilterText(const database_engine::ExpenseFilter& filter);

// Paints the report on `device` (a QPrinter or a QPdfWriter, its page size set); returns the
// number of pages. Throws the engine's ComError when the database cannot be read, and error 482
// (printer error) when a printer does not take the job or says it failed. Safe on any one thread
// (Qt paints on a QPrinter or a QPdfWriter off its GUI thread); the device is only this call's
// while it runs. A printer's run is asked to abort when the rows cannot be read to the end.
int PaintLedgerReport(QPagedPaintDevice& device, const std::string& database,
                      const database_engine::ExpenseFilter& filter,
                      const database_engine::ExpenseOrder& order);

// The same into the PDF file `pdf_path` (A4); returns the number of pages. Throws ComError.
int WriteLedgerPdf(const std::string& pdf_path, const std::string& database,
                   const database_engine::ExpenseFilter& filter,
                   const database_engine::ExpenseOrder& order);

}  // namespace container

#endif  // EXPENSE_DESK_LEDGER_REPORT_H_
