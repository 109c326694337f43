// The engine and its workspace: one engine object per library, and the choice of backend by the
// database's name.
#include "database_engine/engine.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "automation/error.h"
#include "database_engine/backends.h"
#include "database_engine/engine_errors.h"
#include "database_engine/server_name.h"

namespace database_engine {
namespace {

using namespace engine_error;

std::atomic<int64_t> lock_wait_ms{5000};

class DefaultWorkspace : public Workspace {
 public:
  std::shared_ptr<Database> OpenDatabase(std::u16string_view name) override {
    if (IsServerName(name)) return postgres::OpenServerDatabase(name);
    return sqlite::OpenFileDatabase(name);
  }
};

class Engine : public DBEngine {
 public:
  Workspace& Workspaces(int16_t index) override {
    if (index != 0) {
      RaiseEngineError(kNoSuchWorkspace, "There is no workspace " + std::to_string(index) +
                                             "; the engine has workspace 0 only.");
    }
    return workspace_;
  }

 private:
  DefaultWorkspace workspace_;
};

}  // namespace

DBEngine& SharedEngine() {
  // Destroyed with the library that holds it (or at exit): a component library unloaded and
  // loaded again must not strand one engine per load. The engine and its workspace hold no
  // state, and the databases they open belong to their callers, so no exit order matters.
  static Engine engine;
  return engine;
}

void SetLockWait(std::chrono::milliseconds wait) {
  lock_wait_ms = std::max<int64_t>(0, wait.count());
}

std::chrono::milliseconds LockWait() {
  return std::chrono::milliseconds(lock_wait_ms.load());
}

}  // namespace database_engine
