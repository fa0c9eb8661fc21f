#include "app/thumbnails.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/worker/outside_runs.h"
#include "engine/jpeg/io.h"
#include "engine/image/picture.h"
#include "engine/raw/decode.h"
#include "engine/raw/preview.h"
#include "engine/raw/state/state.h"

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

QImageIOHandler::Transformations exif_turn(int orientation) {
    using T = QImageIOHandler;
    static const T::Transformations turns[] = {T::TransformationNone,
                                               T::TransformationMirror,
                                               T::TransformationRotate180,
                                               T::TransformationFlip,
                                               T::TransformationFlipAndRotate90,
                                               T::TransformationRotate90,
                                               T::TransformationMirrorAndRotate90,
                                               T::TransformationRotate270};
    return orientation >= 1 && orientation <= 8 ? turns[orientation - 1] : T::TransformationNone;
}

// The JPEG stream from its start, resampled to fit the square as it is decoded.
QImage scaled_jpeg(std::FILE* file, const char* name, int side) {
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
    if (pelraw::read_jpeg_resampled_from(file, name, pelraw::kFormatRgb, plan, nullptr) < 1 ||
        !picture.plane[0]) {
        pelraw::release_picture(&picture);
        return {};
    }
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(picture.plane[0] + static_cast<size_t>(y) * picture.stride[0],
                    picture.width * 3, image.scanLine(y));
    pelraw::release_picture(&picture);
    return image;
}

// The raw data decoded at half size into memory, its colours rendered as in a run's decode;
// the decode turns it upright itself.
QImage decoded_raw(pelraw::DecodeState& state, const char* name, int side) {
    state.half_size_output = 1;
    state.render_colours = 1;
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out) return {};
    const bool written = pelraw::decode_file(state, name, out);
    std::fclose(out);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    QImage image;
    if (!written || !image.loadFromData(reinterpret_cast<const uchar*>(text),
                                        static_cast<int>(std::min<size_t>(size, INT_MAX)), "PPM"))
        return {};
    if (image.width() <= side && image.height() <= side) return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage raw_thumbnail(const QByteArray& name, int side, qint64 decode_limit) {
    auto state = std::make_unique<pelraw::DecodeState>();  // a third of a megabyte
    const pelraw::EmbeddedPreview preview = pelraw::read_embedded_preview(*state, name.constData());
    if (!preview.raw) return {};
    if (preview.status == pelraw::PreviewStatus::found) {
        std::unique_ptr<std::FILE, FileCloser> stream(
            fmemopen(const_cast<uint8_t*>(preview.jpeg.data()), preview.jpeg.size(), "rb"));
        const QImage image = stream ? scaled_jpeg(stream.get(), name.constData(), side) : QImage();
        if (!image.isNull()) return shown_as_viewers_do(image, exif_turn(preview.orientation));
    }
    if (qint64{preview.picture_width} * preview.picture_height > decode_limit) return {};
    return decoded_raw(*state, name.constData(), side);
}

}  // namespace

bool has_jpeg_name(const QString& path) {
    return path.endsWith(".jpg", Qt::CaseInsensitive) ||
           path.endsWith(".jpeg", Qt::CaseInsensitive);
}

QImage make_thumbnail(const QString& path, int side, qint64 raw_decode_limit) {
    const OutsideRuns not_a_run;  // a decode failure is said on standard error only
    const QByteArray name = QFile::encodeName(path);
    if (!has_jpeg_name(path)) return raw_thumbnail(name, side, raw_decode_limit);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.constData(), "rb"));
    if (!file) return {};
    const QImage image = scaled_jpeg(file.get(), name.constData(), side);
    if (image.isNull()) return {};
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
