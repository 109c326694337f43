/*
 * Recognises server URIs by their scheme and masks the passwords in them for display. Both name
 * overloads share one template, and masking begins with the same test, so a file path comes back
 * unchanged. The user part is masked before the query parameters, on one working copy.
 */
#include "database_engine/server_name.h"

#include <cstdint>

#include "automation/ascii.h"

namespace database_engine {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

template <class Char>
bool StartsWithScheme(std::basic_string_view<Char> name) {
  for (std::string_view scheme : kSchemes) {
    if (name.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i) {
      const Char c = name[i];
      // The range test precedes the narrowing cast: without it the UTF-16 unit 0x0170 would be cut
      // to 0x70 and pass for 'p'.
      same = static_cast<uint32_t>(c) < 0x80 &&
             automation::AsciiLower(static_cast<char>(c)) == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

bool IsServerName(std::string_view name) {
  return StartsWithScheme(name);
}

bool IsServerName(std::u16string_view name) {
  return StartsWithScheme(name);
}

std::string MaskedServerName(std::string_view uri) {
  std::string masked(uri);
  if (!IsServerName(uri)) return masked;
  // The user part ends at the first '@' before the path; a ':' in it starts the password.
  const size_t authority = masked.find("://") + 3;
  const size_t path = masked.find_first_of("/?", authority);
  // Searching backwards from the path takes the last '@', so a password that itself contains '@'
  // is covered whole.
  const size_t at = masked.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= authority) {
    const size_t colon = masked.find(':', authority);
    if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, "***");
  }
  // A password given as a parameter: "password=..." up to the next '&'.
  const size_t query = masked.find('?');
  if (query != std::string::npos) {
    size_t position = query + 1;
    while (position < masked.size()) {
      size_t end = masked.find('&', position);
      if (end == std::string::npos) end = masked.size();
      constexpr std::string_view kKey = "password=";
      if (end - position >= kKey.size() &&
          automation::EqualsIgnoringAsciiCase(
              std::string_view(masked).substr(position, kKey.size()), kKey)) {
        masked.replace(position + kKey.size(), end - position - kKey.size(), "***");
        // The replacement may have changed the length, so the old end no longer holds.
        end = masked.find('&', position);
        if (end == std::string::npos) end = masked.size();
      }
      position = end + 1;
    }
  }
  return masked;
}

}  // namespace database_engine
