// Test support: the engine error that an action raised, number and description, so that a test
// checks both the number and what the description tells the user.
#ifndef DATABASE_ENGINE_SQLITE_TESTING_RAISED_H_
#define DATABASE_ENGINE_SQLITE_TESTING_RAISED_H_

#include <functional>
#include <string>

#include "automation/error.h"

namespace database_engine::testing {

struct Raised {
  int number = 0;  // 0 when the action raised nothing
  std::string description;
};

inline Raised RaisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const automation::ComError& error) {
    return {error.number(), automation::Utf8FromUtf16(error.description())};
  }
  return {};
}

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_SQLITE_TESTING_RAISED_H_
