/*
 * Loads names with their forms from a tab-separated list, searches texts for pieces of such forms,
 * and runs a function in a child process cut off from the network. The forms that SecretNames
 * returns fit SecretPartIn directly; the functions share no state.
 */
#include "database_engine/testing/secret_names.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"

namespace database_engine::testing {

std::vector<SecretName> SecretNames() {
  std::ifstream file(EXPENSE_SECRET_NAMES_FILE);
  if (!file) throw std::runtime_error("cannot read " EXPENSE_SECRET_NAMES_FILE);
  std::vector<SecretName> names;
  std::vector<std::string> forms;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      // On the last field `tab` is npos, and substr cuts the oversized count down to the rest of
      // the line.
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // An S line sets the forms for the N lines after it, until the next S line. An N line without
    // a name throws std::out_of_range.
    if (fields[0] == "S") forms.assign(fields.begin() + 1, fields.end());
    if (fields[0] == "N") names.push_back({fields.at(1), forms});
  }
  return names;
}

std::optional<std::string> SecretPartIn(std::string_view text,
                                        const std::vector<std::string>& forms) {
  for (const std::string& form : forms) {
    // Tries each run of four bytes: "abcdef" gives "abcd", "bcde" and "cdef". A form shorter than
    // four never matches.
    for (size_t i = 0; i + 4 <= form.size(); ++i) {
      if (text.find(std::string_view(form).substr(i, 4)) != std::string_view::npos) {
        return form.substr(i, 4);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> RunWithoutNetwork(const std::function<std::string()>& body,
                                             std::string* why_not, int limit_ms) {
  // The answer comes back in a file, so that the parent's wait for it has a deadline.
  automation::testing::TemporaryDirectory folder("secret-names");
  const std::string answer_file = folder.File("answer");
  automation::testing::ChildProcess child([&](int) {
    std::string answer;
    // A new network namespace has just its own loopback, still down; creating one needs
    // privileges, so a refusal is reported through `why_not` instead of thrown.
    if (::unshare(CLONE_NEWNET) != 0) {
      answer = std::string("N") + "unshare(CLONE_NEWNET) failed: " + std::strerror(errno);
    } else {
      // The leading letter tells an empty result of `body` from a child that wrote nothing.
      answer = "Y" + body();
    }
    std::ofstream(answer_file, std::ios::binary) << answer;
  });
  const int status =
      child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms));
  std::ifstream file(answer_file, std::ios::binary);
  const std::string answer((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  if (!answer.empty() && answer[0] == 'N') {
    *why_not = answer.substr(1);
    return std::nullopt;
  }
  // A non-zero status discards even a written answer, which may be incomplete.
  if (status != 0 || answer.empty()) {
    throw std::runtime_error(status == -1
                                 ? "the child did not finish in time"
                                 : "the child failed (status " + std::to_string(status) + ")");
  }
  return answer.substr(1);
}

}  // namespace database_engine::testing
