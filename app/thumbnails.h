// Small pictures of JPEG and camera raw files for the file list's large icons, made on
// background threads with the engine's own readers and resampler, so the window never waits
// for a decode.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

namespace pelmora {

constexpr int kThumbnailSide = 96;
constexpr int kThumbnailThreads = 2;  // decodes at once; the machine also runs the engine
// A raw file without a JPEG preview is decoded at half size for its picture, unless it has
// more pixels than this: its picture would cost seconds and hundreds of megabytes.
constexpr qint64 kRawDecodeLimit = 30'000'000;

// The picture scaled to fit a side x side square, aspect kept, turned as its EXIF orientation
// says; null when the file cannot be decoded. A camera raw file (whatever its name, as the
// engine identifies it) shows its embedded JPEG preview, else its raw data decoded when it has
// at most `raw_decode_limit` pixels (one this build cannot decode shows only its preview).
// Safe on any thread.
QImage make_thumbnail(const QString& path, int side, qint64 raw_decode_limit = kRawDecodeLimit);

// "<make> raw image" for a file the engine identifies as a camera raw file, decodable or not;
// empty for any other. For the files whose name says nothing to the MIME database (GoPro's
// GPR, say): it reads the file's header.
QString camera_raw_type(const QString& path);

// The stored pixel size of a JPEG, HEIF, TIFF, PNG or WebP file (told by its content), read
// from its header; invalid for any other file.
QSize picture_size(const QString& path);

// True for the names the engine reads as JPEG.
bool has_jpeg_name(const QString& path);

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;  // waits for decodes in progress

    // The finished picture, or null; a first ask queues the decode (`stamp` tells a rewritten
    // file from the one decoded before).
    QImage find_or_request(const QString& path, qint64 stamp);
    void clear();
    int pending() const { return static_cast<int>(pending_.size()); }

signals:
    void ready(const QString& path);

private:
    void store(const QString& path, qint64 stamp, const QImage& picture);

    QThreadPool pool_;
    struct Entry {
        qint64 stamp;
        QImage picture;
    };
    QHash<QString, Entry> done_;
    QSet<QString> pending_;
    int generation_ = 0;  // results of decodes queued before clear() are dropped
};

}  // namespace pelmora
