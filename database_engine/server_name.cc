#include "database_engine/server_name.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "automation/ascii.h"
#include "database_engine/postgres/client_uri_reading.h"

namespace database_engine {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kMask = "***";
// A run of this many characters of a password is a part of it worth hiding; shorter runs are
// everywhere in ordinary words.
constexpr size_t kTellingRun = 4;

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoding the client library applies to every part of a URI; a '%' without two
// hexadecimal digits after it stays as it is (such a URI is refused before it is used).
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::string PercentEncodedEveryByte(std::string_view text, const char* digits) {
  std::string encoded;
  for (unsigned char c : text) {
    encoded.push_back('%');
    encoded.push_back(digits[c >> 4]);
    encoded.push_back(digits[c & 0xf]);
  }
  return encoded;
}

// Where a name holds passwords: [begin, end) spans of the name, each the password's text as
// written.
struct Span {
  size_t begin, end;
};

bool IsPasswordKey(std::string_view written_key) {
  std::string key = PercentDecoded(written_key);
  for (char& c : key) c = automation::AsciiLower(c);
  return key == "password" || key == "sslpassword";
}

// A URI read as the client library reads it: the user part runs from after "//" to the first
// '@' before the first '/' (a '?' does not end it), its password from its first ':'; the query
// starts at the first '?' after the user part, its parameters separated by '&'.
struct UriLayout {
  size_t user_end = std::string_view::npos;  // the '@' that ends the user part
  std::vector<Span> passwords;
};

UriLayout LayoutOf(std::string_view uri) {
  UriLayout layout;
  const size_t authority = uri.find("://") + 3;
  const size_t slash = std::min(uri.find('/', authority), uri.size());
  const size_t at = uri.find('@', authority);
  size_t rest = authority;
  if (at < slash) {
    layout.user_end = at;
    const size_t colon = uri.find(':', authority);
    if (colon < at) layout.passwords.push_back({colon + 1, at});
    rest = at + 1;
  }
  const size_t query = uri.find('?', rest);
  if (query == std::string_view::npos) return layout;
  for (size_t position = query + 1; position <= uri.size();) {
    const size_t end = std::min(uri.find('&', position), uri.size());
    const size_t equals = uri.find('=', position);
    if (equals < end && IsPasswordKey(uri.substr(position, equals - position))) {
      layout.passwords.push_back({equals + 1, end});
    }
    position = end + 1;
  }
  return layout;
}

// A keyword-form "password = value" anywhere in a name (a name that is no URI may still be a
// connection string someone meant for the client library): the value, quoted ('...', with
// backslash escapes) or up to the next blank. `decoded` gets each value as the client library
// would read it.
std::vector<Span> KeywordPasswords(std::string_view name, std::vector<std::string>* decoded) {
  std::vector<Span> spans;
  constexpr std::string_view kKey = "password";
  for (size_t at = 0; at + kKey.size() <= name.size(); ++at) {
    if (!automation::EqualsIgnoringAsciiCase(name.substr(at, kKey.size()), kKey)) continue;
    size_t position = at + kKey.size();
    while (position < name.size() && (automation::IsAsciiBlank(name[position]) ||
                                      name[position] == '\n' || name[position] == '\r'))
      ++position;
    if (position >= name.size() || name[position] != '=') continue;
    ++position;
    while (position < name.size() && automation::IsAsciiBlank(name[position])) ++position;
    const size_t begin = position;
    std::string value;
    if (position < name.size() && name[position] == '\'') {
      ++position;
      while (position < name.size() && name[position] != '\'') {
        if (name[position] == '\\' && position + 1 < name.size()) ++position;
        value.push_back(name[position++]);
      }
      if (position < name.size()) ++position;  // the closing quote
    } else {
      while (position < name.size() && !automation::IsAsciiBlank(name[position]) &&
             name[position] != '\n' && name[position] != '\r') {
        value.push_back(name[position++]);
      }
    }
    spans.push_back({begin, position});
    if (decoded != nullptr) decoded->push_back(std::move(value));
    at = position > at ? position - 1 : at;
  }
  return spans;
}

// `name` with each span replaced by the mask (the spans in order, not overlapping).
std::string WithSpansMasked(std::string_view name, const std::vector<Span>& spans) {
  std::string masked;
  size_t position = 0;
  for (const Span& span : spans) {
    masked.append(name.substr(position, span.begin - position));
    masked.append(kMask);
    position = span.end;
  }
  masked.append(name.substr(position));
  return masked;
}

size_t SchemeLength(std::string_view uri) {
  return uri.find("://") + 3;
}

// `secrets` and their fully percent-encoded forms, longest first (so that no shorter form leaves
// part of a longer one behind), without empty ones.
std::vector<std::string> WithEncodedForms(std::vector<std::string> secrets) {
  const size_t plain = secrets.size();
  for (size_t i = 0; i < plain; ++i) {
    secrets.push_back(PercentEncodedEveryByte(secrets[i], "0123456789ABCDEF"));
    secrets.push_back(PercentEncodedEveryByte(secrets[i], "0123456789abcdef"));
  }
  secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

// Every form in which a password of `name` may stand in another text.
std::vector<std::string> SecretsOf(std::string_view name) {
  std::vector<std::string> secrets;
  if (IsServerName(name)) {
    if (!ServerNameProblem(name).empty()) {
      // Unread: anything after the scheme may be a password.
      secrets.emplace_back(name.substr(SchemeLength(name)));
    } else {
      for (const Span& span : LayoutOf(name).passwords) {
        secrets.emplace_back(name.substr(span.begin, span.end - span.begin));
      }
      // And what the client library reads as passwords, should it read any other way.
      for (std::string& password : postgres::ReadLikeTheClientLibrary(name).passwords) {
        secrets.push_back(std::move(password));
      }
    }
    const size_t written = secrets.size();
    for (size_t i = 0; i < written; ++i) secrets.push_back(PercentDecoded(secrets[i]));
  } else {
    std::vector<std::string> decoded;
    for (const Span& span : KeywordPasswords(name, &decoded)) {
      secrets.emplace_back(name.substr(span.begin, span.end - span.begin));
    }
    for (std::string& value : decoded) secrets.push_back(std::move(value));
  }
  return WithEncodedForms(std::move(secrets));
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Where in `text` (from `from`) a telling run of any secret starts, and its length.
std::pair<size_t, size_t> FindTellingRun(std::string_view text,
                                         const std::vector<std::string>& secrets, size_t from = 0) {
  std::pair<size_t, size_t> first{std::string_view::npos, 0};
  for (const std::string& secret : secrets) {
    if (secret.size() < kTellingRun) continue;
    for (size_t i = 0; i + kTellingRun <= secret.size(); ++i) {
      const size_t at = text.find(std::string_view(secret).substr(i, kTellingRun), from);
      if (at < first.first) first = {at, kTellingRun};
    }
  }
  return first;
}

// `text` less every trace of `secrets` (WithEncodedForms's list).
std::string WithoutSecrets(std::string masked, const std::vector<std::string>& secrets) {
  if (secrets.empty()) return masked;
  for (const std::string& secret : secrets) ReplaceAll(masked, secret, kMask);
  // What is left of a password is a fragment of the client library's that quotes part of it (a
  // host name read from the rest of a password, say): such a quoted fragment goes whole.
  for (auto [at, length] = FindTellingRun(masked, secrets); at != std::string::npos;
       std::tie(at, length) = FindTellingRun(masked, secrets)) {
    const size_t open = masked.rfind('"', at);
    const size_t close = masked.find('"', at + length);
    // Every replacement shortens the text, so that the loop ends whatever the password holds.
    const bool quoted = open != std::string::npos && close != std::string::npos &&
                        close - open + 1 > kMask.size() + 2 &&
                        std::count(masked.begin(), masked.begin() + open, '"') % 2 == 0;
    if (quoted) {
      masked.replace(open, close - open + 1, "\"" + std::string(kMask) + "\"");
    } else {
      masked.replace(at, length, kMask);
    }
  }
  return masked;
}

}  // namespace

bool IsServerName(std::string_view name) {
  return StartsWithScheme(name);
}

bool IsServerName(std::u16string_view name) {
  return StartsWithScheme(name);
}

std::string ServerNameProblem(std::string_view uri) {
  if (uri.find('\0') != std::string_view::npos) {
    return "it holds a zero character, which no part of a connection may hold";
  }
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') continue;
    if (i + 2 >= uri.size() || HexValue(uri[i + 1]) < 0 || HexValue(uri[i + 2]) < 0) {
      return "it holds a '%' that is not followed by two hexadecimal digits (a '%' of a name or "
             "password is written %25)";
    }
    if (uri[i + 1] == '0' && uri[i + 2] == '0') {
      return "it holds %00, a zero character, which no part of a connection may hold";
    }
  }
  const UriLayout layout = LayoutOf(uri);
  for (size_t at = uri.find('@', SchemeLength(uri)); at != std::string_view::npos;
       at = uri.find('@', at + 1)) {
    if (at == layout.user_end) continue;
    return "it holds an '@' other than the one that ends the user name and password (an '@', "
           "'/' or '?' within a user name, password or value is written %40, %2F or %3F)";
  }
  const postgres::ClientUriReading reading = postgres::ReadLikeTheClientLibrary(uri);
  if (!reading.readable) return "the client library cannot read it: " + reading.reason;
  for (char c : reading.port) {
    if (!automation::IsAsciiDigit(c) && c != ',') {
      return "its port is not a number (a ':' or '/' within a password is written %3A or %2F)";
    }
  }
  return "";
}

std::string MaskedServerName(std::string_view name) {
  if (!IsServerName(name)) return WithSpansMasked(name, KeywordPasswords(name, nullptr));
  std::string unread = std::string(name.substr(0, SchemeLength(name))) + std::string(kMask);
  if (!ServerNameProblem(name).empty()) return unread;
  std::string masked = WithSpansMasked(name, LayoutOf(name).passwords);
  // A password the client library reads that still shows, decoded or as written, means that
  // its reading and the spans above differ: then no part of the name is shown.
  const std::string decoded = PercentDecoded(masked);
  for (const std::string& password : postgres::ReadLikeTheClientLibrary(name).passwords) {
    if (!password.empty() && (decoded.find(password) != std::string::npos ||
                              masked.find(password) != std::string::npos)) {
      return unread;
    }
  }
  return masked;
}

std::string MaskedMessage(std::string_view message, std::string_view name) {
  std::string masked(message);
  if (!name.empty()) ReplaceAll(masked, name, MaskedServerName(name));
  return WithoutSecrets(std::move(masked), SecretsOf(name));
}

std::string MaskedMessageOfPassword(std::string_view message, std::string_view password) {
  return WithoutSecrets(std::string(message), WithEncodedForms({std::string(password)}));
}

}  // namespace database_engine
