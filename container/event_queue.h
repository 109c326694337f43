// Widget events reach controls one at a time. A click or a tick that arrives while another
// event is still being handled (a handler may open a modal dialog, whose loop keeps delivering
// timer signals) waits here until that handler has returned.
#ifndef CONTAINER_EVENT_QUEUE_H_
#define CONTAINER_EVENT_QUEUE_H_

#include <deque>
#include <functional>

namespace container {

class EventQueue {
 public:
  // Runs `event` now, or queues it behind the event being handled. An event with a non-null
  // `coalesce_key` is dropped while one with the same key still waits (a timer that elapsed
  // twice during a long handler ticks once).
  void Deliver(const void* owner, const void* coalesce_key, std::function<void()> event);
  // Drops what waits for `owner` (a control going away).
  void Cancel(const void* owner);
  bool busy() const { return delivering_; }
  size_t waiting() const { return pending_.size(); }

 private:
  struct Pending {
    const void* owner;
    const void* coalesce_key;
    std::function<void()> event;
  };
  std::deque<Pending> pending_;
  bool delivering_ = false;
};

}  // namespace container

#endif  // CONTAINER_EVENT_QUEUE_H_
