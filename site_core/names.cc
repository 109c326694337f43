/*
 * Compares and folds names through the shared ASCII helpers, so that lookups and keys agree.
 */
#include "site_core/names.h"

#include "automation/ascii.h"

namespace control_host {

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  return automation::EqualsIgnoringAsciiCase(a, b);
}

std::u16string FoldName(std::u16string_view name) {
  return automation::AsciiLowered(name);
}

}  // namespace control_host
