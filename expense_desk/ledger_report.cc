/*
 * Turns the ledger's rows that match a filter into a CSV file, a PDF or a printed report. Each job
 * opens its own reader from the database's path. The CSV goes row by row from ForEachRow into a
 * SafeFileWriter. The PDF and the print share PaintLedgerReport, which reads the grouped totals
 * once and runs LayOut twice on them, first without a painter to learn the page count, then with
 * one to paint. Both file exports commit as their last step, after the last byte is written.
 */
#include "expense_desk/ledger_report.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QIODevice>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "automation/error.h"
#include "automation/registry/safe_file.h"
#include "automation/stored_date.h"
#include "container/qt_text.h"
#include "expense_desk/expense_totals.h"
#include "expense_desk/record_editor.h"
#include "tools/expensedb/expense_csv_rows.h"

namespace container {
namespace {

using database_engine::ExpenseFilter;
using database_engine::ExpenseOrder;
using database_engine::ExpenseReader;
using database_engine::LedgerRow;

// Large reads: in any order but the ids' each read sorts the whole table (no index orders it),
// so that a million rows by description take 61 reads of 0.14 s on a file rather than 1,000 of
// 0.085 s; a read's rows, some 6 MiB, are let go before the next.
constexpr int64_t kRowsPerRead = 16384;
constexpr int32_t kFileError = 75;      // path/file access error
constexpr int32_t kPrinterError = 482;  // printer error
constexpr std::u16string_view kDeskSource = u"Expense desk";

// Every matching row in order, a page of kRowsPerRead at a time.
void ForEachRow(ExpenseReader& reader, const ExpenseFilter& filter, const ExpenseOrder& order,
                const std::function<void(const LedgerRow&)>& visit) {
  // Where the previous read ended; empty at first, which reads from the start. Continuing from a
  // place rather than a row number means no read passes over the earlier rows again.
  std::optional<database_engine::RowPlace> place;
  for (;;) {
    const std::vector<LedgerRow> rows =
        reader.Page(filter, order, place ? &*place : nullptr, false, 0, kRowsPerRead);
    for (const LedgerRow& row : rows) visit(row);
    // A short read is the last one: 40,000 rows come as 16,384, 16,384 and 7,232. With exactly
    // 32,768 rows a third, empty read ends the loop here, before rows.back() would touch an empty
    // vector.
    if (static_cast<int64_t>(rows.size()) < kRowsPerRead) return;
    place = rows.back().place;
  }
}

automation::ComError PaintError(int32_t number, const QString& description) {
  return automation::ComError(number, std::u16string(kDeskSource), description.toStdU16String());
}

// The day alone, without the time the ledger's own table may show: the first ten characters of
// "2024-03-05 14:30:00". A date that cannot be formatted gives an empty text.
QString Day(automation::DATE date) {
  const std::optional<std::string> text = automation::FormatStoredDate(date);
  return text ? QString::fromStdString(text->substr(0, 10)) : QString();
}

// `column` counts the stored columns after the ID, so 2 is the amount and 4 and up are the dates,
// one less than their positions in kColumnHeaders. A value that does not convert prints as "?", so
// one odd cell does not end a long report.
QString CellText(const automation::Variant& value, size_t column) {
  if (value.IsNull() || value.IsEmpty()) return QString();
  try {
    if (column == 2) return MoneyText(value.ToCurrency());
    if (column >= 4) return Day(value.ToDate());
    return ToQString(value.ToString());
  } catch (const automation::ComError&) {
    return QStringLiteral("?");
  }
}

// The PDF's bytes into the safe file writer: the file appears whole once the report is done.
class SafeFileDevice final : public QIODevice {
 public:
  explicit SafeFileDevice(automation::SafeFileWriter& writer) : writer_(writer) {
    open(QIODevice::WriteOnly);
  }
  // Bytes are only appended in the order they arrive; there is no position to seek to.
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  // Takes all it is offered and reports the full size, so the PDF engine never sees a short write.
  qint64 writeData(const char* data, qint64 size) override {
    writer_.Write(std::string_view(data, static_cast<size_t>(size)));
    return size;
  }

 private:
  automation::SafeFileWriter& writer_;
};

// Lays the report out once without painting to count its pages, then again painting them, so
// that every footer can say "Page k of N".
class ReportLayout {
 public:
  // `painter` is null in the counting pass, where `pages` is not used. The font is measured
  // against the device itself, so both passes get the same line height in the device's own units.
  ReportLayout(QPagedPaintDevice& device, QPainter* painter, int pages)
      : device_(device), painter_(painter), pages_(pages) {
    body_ = QFont(QStringLiteral("Sans"), 9);
    bold_ = body_;
    bold_.setBold(true);
    title_ = QFont(QStringLiteral("Sans"), 16, QFont::Bold);
    const QFontMetricsF metrics(body_, &device_);
    line_ = metrics.height() * 1.35;
    width_ = device_.width();
    height_ = device_.height();
    footer_ = line_ * 1.5;
    y_ = 0;
  }

  int page() const { return page_; }
  double line() const { return line_; }
  double width() const { return width_; }

  // Room for `height` more on this page, or the next page.
  void Need(double height) {
    // The footer's band is kept free. With a height of 3,400 and lines of 50 the band is 75,
    // leaving 3,325: the 66th line ends at 3,300 and stays, the 67th would end at 3,350 and moves
    // on. The page turns at most once, so a block must fit on an empty page.
    if (y_ + height > height_ - footer_) NewPage();
  }
  void NewPage() {
    // The footer belongs to the page being left, so it is drawn before the device moves on and
    // page_ changes.
    Footer();
    if (painter_ != nullptr) device_.newPage();
    ++page_;
    // Reset before the callback runs: the callback draws through Line, and with the old y_ its
    // Need would turn the page again without end.
    y_ = 0;
    if (on_new_page_) on_new_page_();
  }
  // The last page is not followed by NewPage, so its footer has to be drawn from here.
  void Finish() { Footer(); }
  void OnNewPage(std::function<void()> repeat) { on_new_page_ = std::move(repeat); }

  // One line of texts at the x positions given (right-aligned where `right` says).
  void Line(const std::vector<QString>& texts, const std::vector<double>& x,
            const std::vector<bool>& right, const QFont& font) {
    // First, since it may turn the page and change y_, which the boxes below are built from.
    Need(line_);
    if (painter_ != nullptr) {
      painter_->setFont(font);
      for (size_t i = 0; i < texts.size(); ++i) {
        // A cell stops 0.8 of a line short of the next column and the last one runs to the page's
        // edge. With columns at 0 and 200 and a line of 50, the first cell is 160 wide; longer
        // text is elided, so a row takes one line whatever it holds.
        const double end = i + 1 < x.size() ? x[i + 1] - line_ * 0.8 : width_;
        const QRectF box(x[i], y_, end - x[i], line_);
        const QString shown =
            QFontMetricsF(font, &device_).elidedText(texts[i], Qt::ElideRight, box.width());
        painter_->drawText(box, (right[i] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                           shown);
      }
    }
    y_ += line_;
  }
  void Text(const QString& text, const QFont& font, double height) {
    Need(height);
    if (painter_ != nullptr) {
      painter_->setFont(font);
      painter_->drawText(QRectF(0, y_, width_, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    y_ += height;
  }
  // Does not check for room: the next Need turns the page if the gap ran past the end.
  void Space(double height) { y_ += height; }
  // Takes no height: the rule lies on the top edge of whatever comes next.
  void Rule() {
    if (painter_ != nullptr) painter_->drawLine(QPointF(0, y_), QPointF(width_, y_));
  }

  // A bar chart of `values` under `labels`, `height` high.
  void Chart(const QString& title, const std::vector<QString>& labels,
             const std::vector<double>& values, double height) {
    // Asks for the whole block at once, so the title cannot be parted from its bars. A height of 8
    // lines asks for 10 and uses 9.5: one for the title, 7 for the bars, one for the labels and
    // half a line of space.
    Need(height + 2 * line_);
    Text(title, bold_, line_);
    if (painter_ != nullptr && !values.empty()) {
      // The floor of 1.0 prevents a division by zero when every amount is zero or negative.
      const double highest = std::max(*std::max_element(values.begin(), values.end()), 1.0);
      // A few bars stay bars: no slot wider than an eighth of the page.
      const double slot = std::min(width_ / static_cast<double>(values.size()), width_ / 8);
      const double bars = height - line_;
      painter_->setFont(body_);
      for (size_t i = 0; i < values.size(); ++i) {
        // With a highest value of 200, a value of 50 gets a quarter of the bars' height; a
        // negative one gets a bar of no height but keeps its slot and label.
        const double bar = std::max(values[i], 0.0) / highest * bars;
        painter_->fillRect(QRectF(i * slot + slot * 0.15, y_ + bars - bar, slot * 0.7, bar),
                           QColor(0x3a, 0x6e, 0xa5));
        painter_->drawText(QRectF(i * slot, y_ + bars, slot, line_), Qt::AlignCenter, labels[i]);
      }
    }
    // Outside the painter's branch, so that the counting pass moves down just as far.
    y_ += height + line_ * 0.5;
  }

  QFont body_, bold_, title_;

 private:
  void Footer() {
    if (painter_ == nullptr) return;
    painter_->setFont(body_);
    painter_->drawText(QRectF(0, height_ - line_, width_, line_), Qt::AlignCenter,
                       QStringLiteral("Page %1 of %2").arg(page_).arg(pages_));
  }

  QPagedPaintDevice& device_;
  QPainter* painter_;
  int pages_;
  int page_ = 1;
  double line_, width_, height_, footer_, y_;
  std::function<void()> on_new_page_;
};

constexpr const char* kColumnHeaders[] = {"ID",          "Employee",  "Type",     "Amount",
                                          "Description", "Purchased", "Submitted"};

// Both passes must move through the same heights, or the footers' total would not match the pages
// painted: whatever takes up room here may not depend on `painter`. Returns the number of the last
// page.
int LayOut(QPagedPaintDevice& device, QPainter* painter, int pages, ExpenseReader& reader,
           const ExpenseFilter& filter, const ExpenseOrder& order,
           const database_engine::GroupedTotals& grouped) {
  ReportLayout report(device, painter, pages);
  const double w = report.width();
  report.Text(QStringLiteral("Expenses"), report.title_, report.line() * 2);
  report.Text(FilterText(filter), report.body_, report.line());
  report.Text(CountText(grouped.all.count, "expense", "expenses") + QStringLiteral(", ") +
                  MoneyText(grouped.all.amount) + QStringLiteral(" in all"),
              report.bold_, report.line());
  report.Text(QStringLiteral("Printed %1")
                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
              report.body_, report.line());
  report.Space(report.line());

  const std::vector<double> figure_x = {0, w * 0.45, w * 0.6};
  const std::vector<bool> figure_right = {false, true, true};
  // Generic because the two groupings have different key types, UTF-16 for types and plain strings
  // for months; `label` turns either into the text shown.
  auto figures = [&](const QString& heading, const auto& groups, auto label) {
    report.Line({heading, QStringLiteral("Expenses"), QStringLiteral("Amount")}, figure_x,
                figure_right, report.bold_);
    for (const auto& [key, total] : groups)
      report.Line({label(key), GroupedNumber(total.count), MoneyText(total.amount)}, figure_x,
                  figure_right, report.body_);
    report.Space(report.line() * 0.5);
  };
  figures(QStringLiteral("By type"), grouped.by_type, [](const std::u16string& type) {
    return type.empty() ? QStringLiteral("(no type)") : ToQString(type);
  });
  std::vector<QString> type_labels;
  std::vector<double> type_values;
  for (const auto& [type, total] : grouped.by_type) {
    type_labels.push_back(type.empty() ? QStringLiteral("(none)") : ToQString(type));
    // Amounts are whole ten-thousandths, so 183,405,000 becomes 18,340.50. The double only sets a
    // bar's height; the printed figures come from the exact amount.
    type_values.push_back(static_cast<double>(total.amount.ten_thousandths) / 10000.0);
  }
  report.Chart(QStringLiteral("Amount by type"), type_labels, type_values, report.line() * 8);
  figures(QStringLiteral("By month of purchase"), grouped.by_month,
          [](const std::string& month) { return QString::fromStdString(MonthLabel(month)); });
  // The chart by month shows the latest twelve months with a date.
  std::vector<std::string> months;
  std::vector<double> month_values;
  for (const auto& [month, total] : grouped.by_month) {
    // Expenses without a purchase date are left out of the chart only; the table above still lists
    // their group.
    if (month.empty()) continue;
    months.push_back(month);
    month_values.push_back(static_cast<double>(total.amount.ten_thousandths) / 10000.0);
  }
  const size_t charted = std::min<size_t>(months.size(), 12);
  // Keeps the tail, so it relies on by_month running from oldest to newest: of 15 months the first
  // 3 go, of 5 none. Both vectors are cut alike, since Chart pairs values and labels by index.
  months.erase(months.begin(), months.end() - static_cast<ptrdiff_t>(charted));
  month_values.erase(month_values.begin(), month_values.end() - static_cast<ptrdiff_t>(charted));
  std::vector<QString> month_labels;
  // The chart gives a label a single line, so a line break in it becomes a space.
  for (const std::string& label : ChartedMonthLabels(months))
    month_labels.push_back(QString::fromStdString(label).replace(QLatin1Char('\n'), ' '));
  report.Chart(QStringLiteral("Amount by month (latest months)"), month_labels, month_values,
               report.line() * 8);

  // The rows, from a page of their own, the headers on every page.
  const std::vector<double> row_x = {0, w * 0.08, w * 0.2, w * 0.32, w * 0.45, w * 0.76, w * 0.88};
  const std::vector<bool> row_right = {true, false, false, true, false, false, false};
  std::vector<QString> headers(std::begin(kColumnHeaders), std::end(kColumnHeaders));
  auto header = [&] {
    report.Line(headers, row_x, row_right, report.bold_);
    report.Rule();
  };
  // The page is turned before the callback is set, and the first header is then drawn by hand; the
  // other way round this page would get its header twice.
  report.NewPage();
  report.OnNewPage(header);
  header();
  // One line a row is enough to count pages, because Line never wraps. If a page holds 66 lines,
  // one is the header, so 1,000 rows take 16 pages.
  if (painter == nullptr) {
    // Counting pages: the rows' lines alone, without reading them.
    for (int64_t i = 0; i < grouped.all.count; ++i) report.Line({}, row_x, row_right, report.body_);
  } else {
    ForEachRow(reader, filter, order, [&](const LedgerRow& row) {
      std::vector<QString> texts = {QString::number(row.row.expense_id.value_or(0))};
      for (size_t i = 0; i < row.row.columns.size(); ++i)
        texts.push_back(CellText(row.row.columns[i], i));
      report.Line(texts, row_x, row_right, report.body_);
    });
  }
  report.Finish();
  return report.page();
}

}  // namespace

int64_t ExportLedgerCsv(const std::string& database, const ExpenseFilter& filter,
                        const ExpenseOrder& order, const std::string& csv_path) {
  std::unique_ptr<ExpenseReader> reader = ExpenseReader::Open(database);
  automation::FileWriteOptions options;
  options.error_number = kFileError;
  options.error_source = kDeskSource;
  options.what = "the CSV file";
  automation::SafeFileWriter out(csv_path, options);
  // Written before any row, so a filter that matches nothing still gives a file with its header.
  out.buffer() = expensedb::HeaderCsv();
  int64_t count = 0;
  ForEachRow(*reader, filter, order, [&](const LedgerRow& row) {
    expensedb::AppendRowCsv(out.buffer(), row.row);
    out.MaybeFlush();
    ++count;
  });
  // Reached only when every row was read and written; an exception on the way skips it. The count
  // returned leaves out the header.
  out.Commit();
  return count;
}

// The filter in words, for the report's heading. A range with one end open says "any" for the
// other: the text taxi with a first day of 2024-01-01 gives "Text contains “taxi”, purchased
// 2024-01-01 to any".
QString FilterText(const ExpenseFilter& filter) {
  QStringList parts;
  if (!filter.text.empty())
    parts << QStringLiteral("text contains \u201c%1\u201d").arg(ToQString(filter.text));
  if (filter.type) parts << QStringLiteral("type %1").arg(ToQString(*filter.type));
  if (filter.purchased_from || filter.purchased_until)
    parts << QStringLiteral("purchased %1 to %2")
                 .arg(
                     filter.purchased_from ? Day(*filter.purchased_from) : QStringLiteral("any"),
                     filter.purchased_until ? Day(*filter.purchased_until) : QStringLiteral("any"));
  if (filter.amount_from || filter.amount_until)
    parts << QStringLiteral("amount %1 to %2")
                 .arg(
                     filter.amount_from ? MoneyText(*filter.amount_from) : QStringLiteral("any"),
                     filter.amount_until ? MoneyText(*filter.amount_until) : QStringLiteral("any"));
  // Also guarantees that text[0] below exists.
  if (parts.isEmpty()) return QStringLiteral("All expenses");
  QString text = parts.join(QStringLiteral(", "));
  text[0] = text[0].toUpper();
  return text;
}

int PaintLedgerReport(QPagedPaintDevice& device, const std::string& database,
                      const ExpenseFilter& filter, const ExpenseOrder& order) {
  std::unique_ptr<ExpenseReader> reader = ExpenseReader::Open(database);
  // The totals are read and the pages counted before the painter begins, so a database error up to
  // here starts no print job.
  const database_engine::GroupedTotals grouped = reader->Grouped(filter);
  const int pages = LayOut(device, nullptr, 0, *reader, filter, order, grouped);
  // Stays null for a PDF writer, which skips the printer's abort and state checks below.
  QPrinter* printer =
      device.devType() == QInternal::Printer ? static_cast<QPrinter*>(&device) : nullptr;
  QPainter painter;
  if (!painter.begin(&device)) {
    if (printer == nullptr)
      throw PaintError(kFileError, QStringLiteral("The report's first page could not be started."));
    throw PaintError(
        kPrinterError,
        printer->outputFileName().isEmpty()
            ? QStringLiteral("The printer %1 did not take the print job: see that it is ready, "
                             "or choose another printer.")
                  .arg(printer->printerName())
            : QStringLiteral("The file %1 could not be opened for writing: see that its folder "
                             "exists and may be written to.")
                  .arg(printer->outputFileName()));
  }
  try {
    LayOut(device, &painter, pages, *reader, filter, order, grouped);
  } catch (...) {
    // The pages painted so far are not the report: where the printer can, they are dropped.
    if (printer != nullptr) printer->abort();
    // The painter is still active here and its destructor ends the run as the exception leaves, so
    // the abort has to come before this.
    throw;
  }
  // Ended explicitly, so that the state checked next includes the end of the job.
  painter.end();
  if (printer != nullptr && printer->printerState() == QPrinter::Error)
    throw PaintError(kPrinterError,
                     QStringLiteral("The printer %1 reported an error at the end of the print job.")
                         .arg(printer->printerName()));
  return pages;
}

int WriteLedgerPdf(const std::string& pdf_path, const std::string& database,
                   const ExpenseFilter& filter, const ExpenseOrder& order) {
  automation::FileWriteOptions options;
  options.error_number = kFileError;
  options.error_source = kDeskSource;
  options.what = "the PDF file";
  automation::SafeFileWriter out(pdf_path, options);
  int pages = 0;
  {
    // The inner block destroys the PDF writer and then the device before Commit, so nothing can
    // still write to the file afterwards.
    SafeFileDevice device(out);
    QPdfWriter pdf(&device);
    pdf.setTitle(QStringLiteral("Expenses"));
    pdf.setCreator(QStringLiteral("Expense desk"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // Page size, margins and resolution are set before painting because each layout pass reads the
    // device's width and height once, at its start. A4 less the margins is 180 mm wide, about
    // 2,126 units at 300 to the inch.
    pdf.setResolution(300);
    pages = PaintLedgerReport(pdf, database, filter, order);
  }
  out.Commit();
  return pages;
}

}  // namespace container
