// Text between the components' strings and the toolkit's: a component's String (UTF-16) as a
// QString and back, and numbers and counts as a person reads them (en-US grouping, as the money
// texts have it: "1,234", "1 row", "1,234 rows").
#ifndef CONTAINER_QT_TEXT_H_
#define CONTAINER_QT_TEXT_H_

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace container {

inline QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string ToU16(const QString& text) {
  return text.toStdU16String();
}

// A whole number with its thousands grouped: "6,000,000".
inline QString GroupedNumber(int64_t number) {
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(number));
}

// "1 row", "0 rows", "1,234 rows": `one` and `many` are the noun's two forms.
inline QString CountText(int64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(GroupedNumber(count),
                                     QString::fromUtf8(count == 1 ? one : many));
}

}  // namespace container

#endif  // CONTAINER_QT_TEXT_H_
