// Test support for the secret rule: every spelling of a password in a database name
// (secret_names.txt, read by the Python client's tests too), a check that a text shows no part
// of it, and a child process in a network namespace of its own, where a name may be tried
// without any lookup or connection leaving the machine.
#ifndef DATABASE_ENGINE_TESTING_SECRET_NAMES_H_
#define DATABASE_ENGINE_TESTING_SECRET_NAMES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace database_engine::testing {

struct SecretName {
  std::string name;
  std::vector<std::string> secret_forms;  // the password as given, usually encoded, all encoded
};

std::vector<SecretName> SecretNames();

// The first run of four bytes of any of `forms` that stands in `text`, or nullopt. Any part of a
// password longer than three characters holds such a run.
std::optional<std::string> SecretPartIn(std::string_view text,
                                        const std::vector<std::string>& forms);

// Runs `body` in a forked child that has first moved into a network namespace of its own (only a
// loopback device, down) and gives back what `body` returned; nullopt with `*why_not` set when
// the namespace cannot be made (not root, say). A child that fails or does not finish within
// `limit_ms` (it is killed) raises std::runtime_error.
std::optional<std::string> RunWithoutNetwork(const std::function<std::string()>& body,
                                             std::string* why_not, int limit_ms = 120000);

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_TESTING_SECRET_NAMES_H_
