// Test support: the engine error that an action raised, number and description, so that a test
// checks both the number and what the description tells the user (automation's test helper,
// under the engine's tests' names).
#ifndef DATABASE_ENGINE_SQLITE_TESTING_RAISED_H_
#define DATABASE_ENGINE_SQLITE_TESTING_RAISED_H_

#include "automation/testing/raised_error.h"

namespace database_engine::testing {

using automation::testing::Raised;
using automation::testing::RaisedBy;

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_SQLITE_TESTING_RAISED_H_
