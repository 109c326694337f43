// A date field that means what was typed: a line of text with a calendar button beside it. The
// whole text is read when the person leaves the field or presses Enter, by the components' date
// rules (automation::ParseDate), and shown back in one form ("5/17/2024"). A text that is no
// date, or a date a Date cannot hold, is refused at the field: the text stays as typed and a
// sentence below it says what to type. An empty field holds no date; no date stands for it.
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_DATE_FIELD_H_
#define EXPENSE_DESK_DATE_FIELD_H_

#include <QCalendarWidget>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "automation/variant.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace container {

// What a typed text means as a date.
struct TypedDate {
  enum class Kind { kEmpty, kDate, kRefused };
  Kind kind = Kind::kEmpty;
  automation::DATE date = 0;  // kDate: the day, at midnight
  QString why;                // kRefused: what is wrong and what to type instead
};

// Reads a text as the date field does: M/D/YYYY, M/D/YY (00-29 are 2000-2029, 30-99 are
// 1930-1999, as the components read them), M/D/YYY and YYYY-MM-DD, leading zeros allowed, blanks
// around it ignored. The month comes first: "13/1/2024" is refused (the components' rules would
// take it as 1/13/2024, which is not what a person typing month first meant). Blank: kEmpty.
TypedDate ReadTypedDate(const QString& text);

// The one form a date is shown in: "5/17/2024" (the general date form, without a time).
QString DateText(automation::DATE date);

class DateField final : public QWidget {
  Q_OBJECT

 public:
  explicit DateField(QWidget* parent = nullptr);

  // What the text now in the field means (read afresh: a text typed and not yet left counts).
  TypedDate Read() const;
  // Shows `date` in the one form; nullopt empties the field. Clears a refusal.
  void SetDate(std::optional<automation::DATE> date);
  // Reads the text as typed, as leaving the field does: a date is shown back in the one form, a
  // refusal said below the field. Returns what was read.
  TypedDate Settle();

  QString text() const;
  // The refusal now said below the field; empty when none.
  QString refusal() const;
  QLineEdit* line() const { return line_; }
  QToolButton* calendar_button() const { return calendar_button_; }
  // The calendar's popup, while it is open (null otherwise).
  QCalendarWidget* calendar() const { return calendar_.data(); }
  // Opens the calendar on the date in the field (today when it holds none); Alt+Down does too.
  void OpenCalendar();

 signals:
  // The person changed the text or picked a day.
  void edited();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowRefusal(const QString& why);

  QLineEdit* line_ = nullptr;
  QToolButton* calendar_button_ = nullptr;
  QLabel* refusal_ = nullptr;
  QPointer<QCalendarWidget> calendar_;
};

}  // namespace container

#endif  // EXPENSE_DESK_DATE_FIELD_H_
