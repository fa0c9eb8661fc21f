#include "app/thumbnails.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/worker/outside_runs.h"
#include "engine/jpeg/io.h"
#include "engine/image/picture.h"

namespace pelmora {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Cameras store the picture as the sensor saw it and the way up in the EXIF orientation;
// viewers turn it. Mirror and flip come first, then the quarter turn, as the tag means.
QImage shown_as_viewers_do(const QImage& image, QImageIOHandler::Transformations turn) {
    QImage shown = image.mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                  turn.testFlag(QImageIOHandler::TransformationFlip));
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        shown = shown.transformed(QTransform().rotate(90));
    return shown;
}

}  // namespace

bool has_jpeg_name(const QString& path) {
    return path.endsWith(".jpg", Qt::CaseInsensitive) ||
           path.endsWith(".jpeg", Qt::CaseInsensitive);
}

QImage make_thumbnail(const QString& path, int side) {
    const OutsideRuns not_a_run;  // a decode failure is said on standard error only
    const QByteArray name = QFile::encodeName(path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.constData(), "rb"));
    if (!file) return {};
    pelraw::Picture picture;
    auto plan = [&](int width, int height, std::vector<pelraw::Picture*>& destinations) {
        if (width < 1 || height < 1) return pelraw::kReadCreateFailed;
        const double scale = std::min(1.0, double(side) / std::max(width, height));
        const int w = std::max(1, int(width * scale + 0.5));
        const int h = std::max(1, int(height * scale + 0.5));
        if (pelraw::create_picture(&picture, pelraw::kFormatRgb, w, h, 0) < 0)
            return pelraw::kReadCreateFailed;
        destinations.push_back(&picture);
        return 1;
    };
    if (pelraw::read_jpeg_resampled_from(file.get(), name.constData(), pelraw::kFormatRgb, plan,
                                         nullptr) < 1 ||
        !picture.plane[0]) {
        pelraw::release_picture(&picture);
        return {};
    }
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(picture.plane[0] + static_cast<size_t>(y) * picture.stride[0],
                    picture.width * 3, image.scanLine(y));
    pelraw::release_picture(&picture);
    return shown_as_viewers_do(image, QImageReader(path).transformation());
}

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(kThumbnailThreads);
}

ThumbnailCache::~ThumbnailCache() {
    pool_.clear();
    pool_.waitForDone();
}

QImage ThumbnailCache::find_or_request(const QString& path, qint64 stamp) {
    auto found = done_.constFind(path);
    if (found != done_.constEnd() && found->stamp == stamp) return found->picture;
    if (pending_.contains(path)) return {};
    pending_.insert(path);
    QPointer<ThumbnailCache> self(this);
    const int generation = generation_;
    pool_.start([self, path, stamp, generation] {
        const QImage picture = make_thumbnail(path, kThumbnailSide);
        QMetaObject::invokeMethod(
            self,
            [self, path, stamp, picture, generation] {
                if (self && self->generation_ == generation) self->store(path, stamp, picture);
            },
            Qt::QueuedConnection);
    });
    return {};
}

void ThumbnailCache::store(const QString& path, qint64 stamp, const QImage& picture) {
    pending_.remove(path);
    // A file that cannot be decoded keeps its plain icon; it is not tried again.
    done_.insert(path, Entry{stamp, picture});
    if (!picture.isNull()) emit ready(path);
}

void ThumbnailCache::clear() {
    pool_.clear();  // queued decodes of the old folder are not needed
    pending_.clear();
    done_.clear();
    ++generation_;
}

}  // namespace pelmora
