// Names a host compares: extender names of controls, names of widgets and of stored properties.
// They match without regard to ASCII case; other characters compare exactly, as names are
// ASCII in practice and a locale's case rules would make a stored form read differently from
// one machine to the next.
#ifndef SITE_CORE_NAMES_H_
#define SITE_CORE_NAMES_H_

#include <string>
#include <string_view>

namespace control_host {

bool NamesEqual(std::u16string_view a, std::u16string_view b);
// `name` with its ASCII capitals made small: equal for names that NamesEqual matches, so a
// folded name serves as a key.
std::u16string FoldName(std::u16string_view name);

}  // namespace control_host

#endif  // SITE_CORE_NAMES_H_
