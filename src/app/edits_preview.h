#pragma once
// The Edits… requester's small preview: the run's edits on a downscaled
// decode of one file, rendered off the window's thread.
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/preview_worker.h"
#include "convert/job_options.h"

namespace rastello {

// The picture as the job would write it, from a decode shrunk so that no
// side of the work (source, resize or pad) exceeds `workSide`, at most
// `side` pixels a side. Pixel lengths of the edits shrink with it. A null
// image with a reason when the file cannot be read or edited.
QImage RenderEditsPreview(const std::string& path, const JobOptions& job, int side, std::string* reason);

// One worker thread; while it renders, a newer request replaces the one
// waiting, and only the newest request's picture is delivered.
class EditsPreviewer : public QObject {
 public:
  // `ready` runs on this object's thread with the picture (null with a
  // reason when none could be made).
  EditsPreviewer(int side, std::function<void(const QImage&, const QString&)> ready, QObject* parent = nullptr);
  EditsPreviewer(const EditsPreviewer&) = delete;
  EditsPreviewer& operator=(const EditsPreviewer&) = delete;

  void Request(const QString& path, const JobOptions& job);
  // Requests made and not yet delivered (for tests that wait for quiet).
  bool Busy() const { return worker_->Busy(); }

 private:
  int side_;
  std::function<void(const QImage&, const QString&)> ready_;
  std::unique_ptr<NewestRequestWorker> worker_;  // last: stopped before the fields it reads go
};

}  // namespace rastello
