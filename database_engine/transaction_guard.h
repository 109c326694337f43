// A transaction held for one scope over either backend's connection: rolled back when the scope
// ends without Commit, so that a failed change leaves nothing half-done.
//
// The connection supplies Begin(arguments...) (the arguments of the guard's constructor after
// the connection), Commit() and Rollback(). Its Commit leaves no transaction open, whether it
// succeeds or raises an error; its Rollback never raises one.
#ifndef DATABASE_ENGINE_TRANSACTION_GUARD_H_
#define DATABASE_ENGINE_TRANSACTION_GUARD_H_

namespace database_engine {

template <typename Connection>
class TransactionGuard {
 public:
  template <typename... BeginArguments>
  explicit TransactionGuard(Connection& connection, BeginArguments... begin)
      : connection_(connection) {
    connection_.Begin(begin...);
  }
  ~TransactionGuard() {
    if (open_) connection_.Rollback();
  }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;

  void Commit() {
    open_ = false;  // a failed commit has ended the transaction too
    connection_.Commit();
  }

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_TRANSACTION_GUARD_H_
