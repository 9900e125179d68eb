#include "app/preview_worker.h"

#include <algorithm>

namespace rastello {

NewestRequestWorker::NewestRequestWorker(QObject* parent) : QObject(parent), worker_([this] { Run(); }) {}

NewestRequestWorker::~NewestRequestWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    waiting_.reset();
  }
  wake_.notify_one();
  worker_.join();
}

void NewestRequestWorker::Request(Work work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.emplace(std::move(work), ++requested_);
  }
  wake_.notify_one();
}

void NewestRequestWorker::Run() {
  for (;;) {
    std::pair<Work, int> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || waiting_; });
      if (quit_) return;
      job = std::move(*waiting_);
      waiting_.reset();
    }
    Delivery delivery = job.first();
    // Posted to the owner's thread; dropped with this object if it is gone.
    QMetaObject::invokeMethod(
        this,
        [this, delivery = std::move(delivery), number = job.second] {
          answered_ = std::max(answered_, number);
          if (number == requested_ && delivery) delivery();
        },
        Qt::QueuedConnection);
  }
}

}  // namespace rastello
