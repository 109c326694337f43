/*
 * Reads typed text as a calendar day, writes a day back in one form, and builds a field around the
 * two. ReadTypedDate judges the text; Read hands it the line's content, and Settle does the same
 * and then rewrites the line or shows the refusal. A day picked in the popup goes through SetDate,
 * so it ends up in the same form as a typed one. The field keeps no parsed date: the text in the
 * line is the state, and each reading starts from it.
 */
#include "expense_desk/date_field.h"

#include <QCalendarWidget>
#include <QDate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/hresult.h"
#include "container/qt_text.h"

namespace container {

namespace {

constexpr char kWhatToType[] =
    "Type the month, day and year, such as 5/17/2024, 5/17/24 or 2024-05-17, or pick the day "
    "from the calendar (Alt+Down).";

TypedDate Refused(const QString& why) {
  TypedDate refused;
  refused.kind = TypedDate::Kind::kRefused;
  refused.why = why;
  return refused;
}

TypedDate OutOfRange(const QString& text) {
  return Refused(QStringLiteral("%1 is outside the dates a record can hold: type a date from "
                                "1/1/100 to 12/31/9999.")
                     .arg(text));
}

// The day at midnight of a Date.
automation::DATE DayOf(automation::DATE date) {
  automation::DateParts parts = automation::PartsFromDate(date);
  parts.hour = parts.minute = parts.second = 0;
  // If the parts make no date, the value comes back unchanged, time of day included.
  return automation::DateFromParts(parts).value_or(date);
}

QDate QDateOf(automation::DATE date) {
  const automation::DateParts parts = automation::PartsFromDate(date);
  return QDate(parts.year, parts.month, parts.day);
}

}  // namespace

TypedDate ReadTypedDate(const QString& typed) {
  const QString text = typed.trimmed();
  if (text.isEmpty()) return {};
  // The year has no upper length here, so 5/17/20245 matches and is judged by the date rules below
  // instead of being turned away as no date.
  static const QRegularExpression kMonthFirst(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{2,})$)"));
  static const QRegularExpression kYearFirst(QStringLiteral(R"(^(\d{4,})-(\d{1,2})-(\d{1,2})$)"));
  int month = 0;
  int day = 0;
  QString year;
  if (const QRegularExpressionMatch match = kMonthFirst.match(text); match.hasMatch()) {
    month = match.captured(1).toInt();
    day = match.captured(2).toInt();
    year = match.captured(3);
  } else if (const QRegularExpressionMatch match = kYearFirst.match(text); match.hasMatch()) {
    year = match.captured(1);
    month = match.captured(2).toInt();
    day = match.captured(3).toInt();
  } else {
    // Both arguments go in with one call, so a "%2" inside the typed text is not taken for a
    // placeholder.
    return Refused(QStringLiteral("\"%1\" is not a date. %2").arg(text, kWhatToType));
  }
  // Past this check the month is 1 to 12, which the first-of-month reading and the month name
  // below rely on.
  if (month < 1 || month > 12)
    return Refused(QStringLiteral("%1 has no month %2: the month comes first, from 1 to 12. %3")
                       .arg(text)
                       .arg(month)
                       .arg(kWhatToType));
  automation::DATE date = 0;
  try {
    date = automation::ParseDate(ToU16(text));
  } catch (const automation::ComError& error) {
    if (error.number() == automation::error_number::kOverflow) return OutOfRange(text);
    // The day is not in the month. Which year a two-digit year stands for is the components'
    // rule, so the month's first day is read the same way to find it.
    int full_year = year.toInt();
    // For 2/30/24 refused as a day, "2/1/24" is read; if that gives 2024, February has 29 days and
    // the message asks for a day from 1 to 29.
    try {
      full_year = automation::PartsFromDate(
                      automation::ParseDate(ToU16(QStringLiteral("%1/1/%2").arg(month).arg(year))))
                      .year;
    } catch (const automation::ComError&) {
      // Even the first of a valid month cannot be read, so the year is what does not fit.
      return OutOfRange(text);
    }
    const int days = QDate(full_year, month, 1).daysInMonth();
    return Refused(QStringLiteral("%1 is not a date: %2 %3 has %4 days. Type a day from 1 to %4.")
                       .arg(text, QLocale(QLocale::English).monthName(month))
                       .arg(full_year)
                       .arg(days));
  }
  if (!automation::DateInRange(date)) return OutOfRange(text);
  const automation::DateParts parts = automation::PartsFromDate(date);
  // ParseDate may order the numbers its own way, so the result must give back the month and day as
  // typed, at midnight. The year is left out of the comparison because a typed 24 comes back as a
  // full year.
  if (parts.month != month || parts.day != day || parts.hour != 0 || parts.minute != 0 ||
      parts.second != 0)
    return Refused(QStringLiteral("\"%1\" is not a date. %2").arg(text, kWhatToType));
  TypedDate read;
  read.kind = TypedDate::Kind::kDate;
  read.date = date;
  return read;
}

QString DateText(automation::DATE date) {
  return ToQString(automation::FormatGeneralDate(DayOf(date)));
}

DateField::DateField(QWidget* parent) : QWidget(parent) {
  line_ = new QLineEdit;
  line_->setObjectName(QStringLiteral("dateText"));
  line_->setPlaceholderText(QStringLiteral("M/D/YYYY"));
  line_->installEventFilter(this);
  setFocusProxy(line_);
  calendar_button_ = new QToolButton;
  calendar_button_->setObjectName(QStringLiteral("openCalendar"));
  calendar_button_->setText(QStringLiteral("\u25BE"));
  calendar_button_->setToolTip(QStringLiteral("Pick the day from a calendar (Alt+Down)"));
  // The keyboard reaches the calendar with Alt+Down from the text; Tab passes the button by.
  calendar_button_->setFocusPolicy(Qt::NoFocus);
  refusal_ = new QLabel;
  refusal_->setObjectName(QStringLiteral("dateRefusal"));
  refusal_->setWordWrap(true);
  QPalette palette = refusal_->palette();
  palette.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
  refusal_->setPalette(palette);
  refusal_->hide();

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->addWidget(line_, 1);
  row->addWidget(calendar_button_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addLayout(row);
  layout->addWidget(refusal_);

  // Fires on Enter and again when focus leaves; a second Settle finds the text already in its
  // final form and changes nothing.
  connect(line_, &QLineEdit::editingFinished, this, [this] { Settle(); });
  // textEdited reports typing but not setText, so SetDate and the rewriting in Settle do not emit
  // edited().
  connect(line_, &QLineEdit::textEdited, this, [this] { emit edited(); });
  connect(calendar_button_, &QToolButton::clicked, this, &DateField::OpenCalendar);
}

TypedDate DateField::Read() const {
  return ReadTypedDate(line_->text());
}

void DateField::SetDate(std::optional<automation::DATE> date) {
  line_->setText(date ? DateText(*date) : QString());
  ShowRefusal(QString());
}

TypedDate DateField::Settle() {
  const TypedDate read = Read();
  switch (read.kind) {
    case TypedDate::Kind::kEmpty:
      if (!line_->text().isEmpty()) line_->clear();
      ShowRefusal(QString());
      break;
    case TypedDate::Kind::kDate: {
      const QString shown = DateText(read.date);
      // setText moves the cursor and drops the line's undo history, so it is called just when the
      // form differs, as when 5/17/24 becomes 5/17/2024.
      if (line_->text() != shown) line_->setText(shown);
      ShowRefusal(QString());
      break;
    }
    case TypedDate::Kind::kRefused:
      ShowRefusal(read.why);
      break;
  }
  return read;
}

QString DateField::text() const {
  return line_->text();
}

QString DateField::refusal() const {
  // isHidden tells whether the label itself was hidden, so a refusal is still reported while the
  // window around it is not shown.
  return refusal_->isHidden() ? QString() : refusal_->text();
}

// An empty sentence hides the label and removes the tooltip, which is how a refusal is cleared.
void DateField::ShowRefusal(const QString& why) {
  refusal_->setText(why);
  refusal_->setVisible(!why.isEmpty());
  line_->setToolTip(why);
}

void DateField::OpenCalendar() {
  if (calendar_ != nullptr) return;
  calendar_ = new QCalendarWidget(this);
  calendar_->setWindowFlags(Qt::Popup);
  calendar_->setObjectName(QStringLiteral("datePopup"));
  // Closing deletes the popup later, from the event loop, so the handler below can finish first;
  // the QPointer then turns null and the calendar can be opened again.
  calendar_->setAttribute(Qt::WA_DeleteOnClose);
  calendar_->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
  // Read, not Settle: opening the calendar leaves the typed text and any refusal as they are.
  const TypedDate read = Read();
  calendar_->setSelectedDate(read.kind == TypedDate::Kind::kDate ? QDateOf(read.date)
                                                                 : QDate::currentDate());
  connect(calendar_, &QCalendarWidget::activated, this, [this](QDate day) {
    automation::DateParts parts;
    parts.year = day.year();
    parts.month = day.month();
    parts.day = day.day();
    if (std::optional<automation::DATE> picked = automation::DateFromParts(parts)) {
      SetDate(*picked);
      // SetDate is silent, so the pick is announced here, after the line holds the new day.
      emit edited();
    }
    calendar_->close();
  });
  // Passes a single click on as an activation, so one click picks the day just as Enter does.
  connect(calendar_, &QCalendarWidget::clicked, calendar_, &QCalendarWidget::activated);
  // The popup gives the focus back to the text when it goes (a day picked, Escape, a click
  // elsewhere); the pointer empties itself.
  calendar_->adjustSize();
  // The popup is a window of its own and takes screen coordinates; this puts it at the field's
  // left edge, just under the line.
  calendar_->move(mapToGlobal(QPoint(0, line_->height())));
  calendar_->show();
  calendar_->setFocus();
}

bool DateField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == line_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers must be exactly Alt: Alt+Shift+Down goes on to the line. Returning true keeps
    // the handled key from reaching it.
    if (key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier) {
      OpenCalendar();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace container
