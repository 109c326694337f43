/*
 * Runs events first in, first out on the caller's stack: the outermost Deliver drains the queue,
 * and nested calls only append to it.
 */
#include "container/event_queue.h"

#include <algorithm>

namespace container {

void EventQueue::Deliver(const void* owner, const void* coalesce_key, std::function<void()> event) {
  if (coalesce_key != nullptr) {
    for (const Pending& waiting : pending_)
      if (waiting.coalesce_key == coalesce_key) return;
  }
  pending_.push_back({owner, coalesce_key, std::move(event)});
  if (delivering_) return;
  // Reset even when an event throws, so that later events are not queued forever.
  struct Delivering {
    bool& flag;
    explicit Delivering(bool& f) : flag(f) { flag = true; }
    ~Delivering() { flag = false; }
  } delivering(delivering_);
  while (!pending_.empty()) {
    // Taken off the queue before it runs, because the event may itself call Deliver or Cancel and
    // change the deque.
    std::function<void()> next = std::move(pending_.front().event);
    pending_.pop_front();
    next();
  }
}

void EventQueue::Cancel(const void* owner) {
  // An event already running has left the queue, so this does not stop it.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [owner](const Pending& p) { return p.owner == owner; }),
                 pending_.end());
}

}  // namespace container
