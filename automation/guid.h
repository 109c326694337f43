// 128-bit identifiers of classes, interfaces and type libraries, and their text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#ifndef AUTOMATION_GUID_H_
#define AUTOMATION_GUID_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace automation {

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.data4[i] != b.data4[i]) return false;
    return true;
  }
};

using IID = GUID;
using CLSID = GUID;

constexpr GUID kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{6B29FC40-CA47-1067-B31D-00DD010662DA}", upper case, with braces.
std::string GuidToString(const GUID& guid);
// Accepts the form above, with or without braces, in either case; nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

}  // namespace automation

#endif  // AUTOMATION_GUID_H_
