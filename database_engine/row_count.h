// The exact number of rows of the table, kept without reading the table each time it is asked:
// counted once on first need, then moved by the connection's own inserts and deletes, and
// counted again only when the store says that another program has committed since (its change
// stamp moved) or when one of our own changes may have done other than it reported (a failed
// statement, a rolled-back transaction). The store's part is the stamp and the count; the rule
// is the same for every backend. One per connection, so that two recordsets of one database
// see each other's changes. Called on the connection's thread only.
#ifndef DATABASE_ENGINE_ROW_COUNT_H_
#define DATABASE_ENGINE_ROW_COUNT_H_

#include <cstdint>
#include <optional>
#include <utility>

namespace database_engine {

class RowCount {
 public:
  // A count read from the table together with the stamp of the same snapshot.
  struct Counted {
    int64_t rows;
    uint64_t stamp;
  };

  // The number of rows. `stamp_now` is the store's change stamp read just now; `count_rows()`
  // reads the table and gives an optional Counted; it runs only when the count is not known or
  // another program has committed since it was taken. When it gives nothing (the store gave the
  // count up), so does this, and the count stays to be taken.
  template <class CountRows>
  std::optional<int64_t> TryGet(uint64_t stamp_now, CountRows&& count_rows) {
    if (!known_ || stamp_now != stamp_) {
      const std::optional<Counted> counted = std::forward<CountRows>(count_rows)();
      if (!counted) return std::nullopt;
      rows_ = counted->rows;
      stamp_ = counted->stamp;
      known_ = true;
    }
    return rows_;
  }

  // This connection committed `rows` new rows (or removed them). A change made by another
  // program in between moves the stamp, so the next Get counts again whatever these do.
  void Added(int64_t rows = 1) { rows_ += rows; }
  void Removed(int64_t rows = 1) { rows_ -= rows; }
  // What was counted can no longer be trusted: the next Get counts again.
  void Forget() { known_ = false; }
  // The table has triggers of its own, whose effect on the count a change cannot see: every
  // change of ours then makes the next Get count again.
  void SetTracksOwnChanges(bool tracks) { tracks_own_changes_ = tracks; }
  bool tracks_own_changes() const { return tracks_own_changes_; }

 private:
  bool known_ = false;
  bool tracks_own_changes_ = true;
  int64_t rows_ = 0;
  uint64_t stamp_ = 0;
};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_ROW_COUNT_H_
