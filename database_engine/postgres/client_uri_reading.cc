/*
 * Parses a connection URI with libpq's own PQconninfoParse, so nothing is sent to a server, and
 * reports its port and passwords or the reason it was refused. The text first goes through
 * ClientFormOf, which drops the engine's parameter by way of TakeAnswerTimeout and lowers the
 * scheme. A refusal passes through WithoutQuotedFragments before it is returned.
 */
#include "database_engine/postgres/client_uri_reading.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

namespace database_engine::postgres {
namespace {

// `text` without its double-quoted fragments of more than one character ("=", ":" and the like
// stay, as they name the client library's syntax, not the URI's contents).
std::string WithoutQuotedFragments(std::string_view text) {
  std::string kept;
  size_t position = 0;
  while (position < text.size()) {
    const size_t open = text.find('"', position);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) {
      // An unclosed quote: everything after it may be the URI's.
      kept.append(text.substr(position, open - position));
      // Moving to the end keeps the append after the loop from putting the dropped tail back.
      position = text.size();
      break;
    }
    kept.append(text.substr(position, open - position));
    if (close - open - 1 <= 1) kept.append(text.substr(open, close - open + 1));
    position = close + 1;
  }
  if (position < text.size()) kept.append(text.substr(position));
  // What the fragments leave behind: doubled blanks, a colon with nothing after it.
  for (size_t at = kept.find("  "); at != std::string::npos; at = kept.find("  ", at)) {
    // The search resumes at the same place, so a run of three blanks also shrinks to one.
    kept.erase(at, 1);
  }
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ' || kept.back() == ':')) {
    kept.pop_back();
  }
  return kept;
}

}  // namespace

std::pair<std::string, std::optional<std::string>> TakeAnswerTimeout(std::string_view uri) {
  const size_t query = uri.find('?');
  if (query == std::string::npos) return {std::string(uri), std::nullopt};
  std::string kept(uri.substr(0, query));
  std::optional<std::string> value;
  char separator = '?';
  size_t start = query + 1;
  // With "h?a=1&answer_timeout=5&b=2" this keeps "h?a=1&b=2" and gives "5". The '?' is written
  // only with the first kept item, so none is left over when the timeout stood alone. If the
  // parameter is repeated, the last value wins.
  while (start <= uri.size()) {
    size_t end = uri.find('&', start);
    if (end == std::string::npos) end = uri.size();
    const std::string_view item = uri.substr(start, end - start);
    const size_t equals = item.find('=');
    if (item.substr(0, equals) == kAnswerTimeoutParameter) {
      // A bare name without '=' gives an empty value, which callers can tell from an absent
      // parameter.
      value = std::string(equals == std::string_view::npos ? "" : item.substr(equals + 1));
    } else if (!item.empty()) {
      kept += separator;
      kept += item;
      separator = '&';
    }
    start = end + 1;
  }
  return {kept, value};
}

std::string ClientFormOf(std::string_view uri) {
  std::string form = TakeAnswerTimeout(uri).first;
  const size_t scheme_end = std::min(form.find("://"), form.size());
  for (size_t i = 0; i < scheme_end; ++i) {
    if (form[i] >= 'A' && form[i] <= 'Z') form[i] = static_cast<char>(form[i] - 'A' + 'a');
  }
  return form;
}

ClientUriReading ReadLikeTheClientLibrary(std::string_view uri) {
  ClientUriReading reading;
  const std::string text = ClientFormOf(uri);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (options == nullptr) {
    // libpq leaves the error null when it could not allocate memory.
    reading.reason = error != nullptr ? WithoutQuotedFragments(error) : "out of memory";
    if (error != nullptr) PQfreemem(error);
    return reading;
  }
  reading.readable = true;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // libpq lists the options it knows, with a null value for those the URI leaves unset.
    if (option->val == nullptr) continue;
    if (std::strcmp(option->keyword, "port") == 0) reading.port = option->val;
    if (std::strcmp(option->keyword, "password") == 0 ||
        std::strcmp(option->keyword, "sslpassword") == 0) {
      reading.passwords.emplace_back(option->val);
    }
  }
  // The strings above are copies, so they outlive this array.
  PQconninfoFree(options);
  return reading;
}

}  // namespace database_engine::postgres
