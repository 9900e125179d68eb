#pragma once
// Thumbnails and facts of the listed files, made on a small pool of
// low-priority threads and kept in memory by path, size and modification
// time, so listing a folder again costs nothing and a changed file is read
// anew. The window's thread never waits for a decode.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/file_facts.h"

namespace rastello {

struct Thumbnail {
  QImage picture;  // upright, its longer side at most the side asked for; null when unreadable
  FileFacts facts;
  // How it was made: "exif" (the embedded thumbnail), "scaled" (a reduced
  // JPEG decode), "preview" (a camera raw file's), "full" (decoded whole).
  QString route;
};

// The file's thumbnail and facts. Decodes of the whole picture go one at a
// time and no larger than `pixelLimit` (negative: none beyond the reader's).
// Safe on any thread.
Thumbnail MakeThumbnail(const std::string& path, int side, std::int64_t pixelLimit);

class ThumbnailLoader : public QObject {
  Q_OBJECT
 public:
  using Maker = std::function<Thumbnail(const std::string& path, int side, std::int64_t pixelLimit)>;

  explicit ThumbnailLoader(int side, QObject* parent = nullptr);
  ~ThumbnailLoader() override;  // drops the queue, waits for the decodes running
  ThumbnailLoader(const ThumbnailLoader&) = delete;
  ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

  int Side() const { return side_; }
  // The thumbnail made of the file as it is now, or null; then one is made
  // (once however often it is asked for) and ready() follows.
  const Thumbnail* Request(const QString& path);
  // The cached thumbnail, even of a file changed since; null when none.
  const Thumbnail* Cached(const QString& path) const;
  // Work not yet done for the path is dropped; CancelAll drops all of it.
  void Cancel(const QString& path);
  void CancelAll();
  void SetPixelLimit(std::int64_t pixels) { pixelLimit_ = pixels; }
  // Requests whose thumbnail has not arrived.
  int Pending() const { return static_cast<int>(pending_.size()); }
  // Thumbnails made, and answered from the cache, since the start.
  int Made() const { return made_; }
  int Hits() const { return hits_; }
  // Tests put a slow or counting maker in place of the readers.
  void SetMakerForTesting(Maker maker) { maker_ = std::move(maker); }

 signals:
  void ready(const QString& path);

 private:
  struct Stamp {
    qint64 size = -1;
    qint64 modified = 0;  // ms since the epoch
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    Thumbnail thumbnail;
  };
  struct Work {
    Stamp stamp;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  static Stamp StampOf(const QString& path);
  void Deliver(const QString& path, const std::shared_ptr<std::atomic<bool>>& token, const Stamp& stamp,
               Thumbnail thumbnail);

  int side_;
  std::int64_t pixelLimit_ = -1;
  Maker maker_;
  QHash<QString, Entry> cache_;
  QHash<QString, Work> pending_;
  int made_ = 0;
  int hits_ = 0;
  QThreadPool pool_;
};

}  // namespace rastello
