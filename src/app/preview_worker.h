#pragma once
// One worker thread for pictures made off the window's thread. While it
// works, a newer request replaces the one waiting, and only the newest
// request's answer reaches the window.
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace rastello {

class NewestRequestWorker : public QObject {
 public:
  // What the window's thread runs with the work's result.
  using Delivery = std::function<void()>;
  // Runs on the worker thread; its delivery runs on this object's thread,
  // and only while the request is still the newest.
  using Work = std::function<Delivery()>;

  explicit NewestRequestWorker(QObject* parent = nullptr);
  ~NewestRequestWorker() override;  // waits for the work in progress
  NewestRequestWorker(const NewestRequestWorker&) = delete;
  NewestRequestWorker& operator=(const NewestRequestWorker&) = delete;

  void Request(Work work);
  // Requests made and not yet answered (for tests that wait for quiet).
  bool Busy() const { return answered_ != requested_; }

 private:
  void Run();

  int requested_ = 0;  // on the owner's thread only
  int answered_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::pair<Work, int>> waiting_;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace rastello
