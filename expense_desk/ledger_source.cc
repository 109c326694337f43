#include "expense_desk/ledger_source.h"

#include <QMetaObject>
#include <QTimer>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/server_name.h"

namespace container {

LedgerSource::LedgerSource() : worker_([this] { WorkerLoop(); }) {}

LedgerSource::~LedgerSource() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    if (running_ && reader_ != nullptr) reader_->Interrupt();
  }
  wake_.notify_all();
  worker_.join();
}

void LedgerSource::Open(const std::string& path) {
  path_ = path;
  NextGeneration();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_path_ = path;
    ++open_serial_;
  }
  wake_.notify_all();
}

uint64_t LedgerSource::NextGeneration() {
  ++generation_;
  std::lock_guard<std::mutex> lock(mutex_);
  live_generation_ = generation_;
  std::erase_if(tasks_, [&](const Task& task) { return task.generation < generation_; });
  if (running_ && running_generation_ < generation_ && reader_ != nullptr) {
    reader_->Interrupt();
    running_interrupted_ = true;
  }
  return generation_;
}

void LedgerSource::Ask(uint64_t generation, Job job,
                       std::function<void(const automation::ComError&)> failed, bool first) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Task task{generation, std::move(job), std::move(failed)};
    if (first) {
      tasks_.push_front(std::move(task));
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  wake_.notify_all();
}

void LedgerSource::Deliver(std::function<void()> answer) {
  // Dropped with the source: Qt discards what was posted to an object that is gone.
  QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void LedgerSource::YieldToAWrite() {
  if (database_engine::IsServerName(path_)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (yielding_) return;
    yielding_ = true;
    if (running_ && reader_ != nullptr) {
      reader_->Interrupt();
      running_yielded_ = true;
    }
  }
  // The write happens before the event loop turns again (the click that makes it is being
  // handled now); the reads go on after it.
  QTimer::singleShot(0, this, [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      yielding_ = false;
    }
    wake_.notify_all();
  });
}

int LedgerSource::jobs_yielded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_yielded_;
}

bool LedgerSource::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ || !tasks_.empty();
}

int LedgerSource::jobs_stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_stopped_;
}

void LedgerSource::WorkerLoop() {
  std::unique_ptr<database_engine::ExpenseReader> reader;
  uint64_t opened_serial = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (opened_serial != open_serial_) {
      // Open (or close) outside the lock: opening a server may take a while.
      opened_serial = open_serial_;
      const std::string path = open_path_;
      reader_ = nullptr;
      lock.unlock();
      reader.reset();
      QString problem;
      if (!path.empty()) {
        try {
          reader = database_engine::ExpenseReader::Open(path);
        } catch (const automation::ComError& error) {
          problem = QString::fromStdU16String(error.description());
        }
      }
      lock.lock();
      reader_ = reader.get();
      if (!problem.isEmpty()) Deliver([this, problem] { emit failed(problem); });
      continue;
    }
    if (yielding_) {
      wake_.wait(lock, [&] { return !yielding_ || stopping_ || opened_serial != open_serial_; });
      continue;
    }
    if (!tasks_.empty() && reader) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      if (task.generation < live_generation_) continue;
      running_ = true;
      running_interrupted_ = false;
      running_yielded_ = false;
      running_generation_ = task.generation;
      lock.unlock();
      try {
        task.job(*reader);
      } catch (const automation::ComError& error) {
        bool again = false;
        {
          std::lock_guard<std::mutex> relock(mutex_);
          if (running_interrupted_) ++jobs_stopped_;
          again = !running_interrupted_ && running_yielded_;
          if (again) ++jobs_yielded_;
        }
        if (again) {
          // Stopped for a write, not given up: first in line once the write is done.
          std::lock_guard<std::mutex> relock(mutex_);
          tasks_.push_front(std::move(task));
        } else if (task.failed) {
          const uint64_t generation = task.generation;
          // Told unless a newer question replaced it (a job of no generation, the largest, is
          // always told).
          Deliver([this, generation, error, failed = std::move(task.failed)] {
            if (generation >= generation_) failed(error);
          });
        }
      }
      lock.lock();
      running_ = false;
      continue;
    }
    // Without a reader (it could not be opened) there is nobody to answer.
    if (!reader) tasks_.clear();
    // Idle: a look for other programs' commits now and then.
    wake_.wait_for(lock, kChangeLookEvery);
    if (stopping_ || !reader || !tasks_.empty() || yielding_ || opened_serial != open_serial_)
      continue;
    lock.unlock();
    bool changed = false;
    try {
      changed = reader->Changed();
    } catch (const automation::ComError&) {
      // A server that went away: the next question says so; the look is tried again.
      changed = false;
    }
    lock.lock();
    if (changed) Deliver([this] { emit this->changed(); });
  }
  reader_ = nullptr;
  lock.unlock();
  reader.reset();
}

}  // namespace container
