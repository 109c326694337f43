// The secret rule's readers of database names (database_engine/server_name.h) on any name: none
// crashes, and a name the client library reads passes its masking with no password of it shown.
// The first byte chooses what the rest is: 0-127 a name as given, 128-255 the rest of a server
// URI, after "postgresql://".
#include <cstdlib>
#include <string>

#include "database_engine/server_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] >= 128) name = "postgresql://" + name;
  (void)database_engine::IsServerName(name);
  const std::string problem = database_engine::ServerNameProblem(name);
  const std::string masked = database_engine::MaskedServerName(name);
  const std::string message = database_engine::MaskedMessage(
      "could not connect to \"" + name + "\" as \"" + masked + "\"", name);
  // The whole name never stands in a message about it once it carries a password (unless its
  // masked form holds it: an empty password's "=" then shows "=***").
  if (masked != name && masked.find(name) == std::string::npos &&
      message.find(name) != std::string::npos) {
    std::abort();
  }
  (void)database_engine::MaskedMessageOfPassword(message, masked);
  (void)problem;
  return 0;
}
