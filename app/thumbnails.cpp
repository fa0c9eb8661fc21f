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
#include "engine/formats/image_file.h"
#include "engine/jpeg/io.h"
#include "engine/jpeg/metadata.h"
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

// A picture of width x height made to fit the square, aspect kept: its RGB destination.
int fitting_picture(int width, int height, int side, pelraw::Picture& picture) {
    return pelraw::create_fitting_picture(&picture, pelraw::kFormatRgb, width, height, side) < 0
               ? pelraw::kReadCreateFailed
               : 1;
}

QImage image_of(pelraw::Picture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(picture.plane[0] + static_cast<size_t>(y) * picture.stride[0],
                    picture.width * 3, image.scanLine(y));
    pelraw::release_picture(&picture);
    return image;
}

// The JPEG stream from its start, resampled to fit the square as it is decoded.
QImage scaled_jpeg(std::FILE* file, const char* name, int side) {
    pelraw::Picture picture;
    auto plan = [&](int width, int height, std::vector<pelraw::Picture*>& destinations) {
        const int made = fitting_picture(width, height, side, picture);
        if (made == 1) destinations.push_back(&picture);
        return made;
    };
    if (pelraw::read_jpeg_resampled_from(file, name, pelraw::kFormatRgb, plan, nullptr) < 1 ||
        !picture.plane[0]) {
        pelraw::release_picture(&picture);
        return {};
    }
    return image_of(picture);
}

// The kind of image file the content shows (HEIF, TIFF, PNG, WebP), none for others.
pelraw::ImageKind image_kind_of(std::FILE* file) {
    uint8_t head[16] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    return pelraw::sniff_image_kind(head, got);
}

// A HEIF, TIFF, PNG or WebP file through the engine's decoder, its rows averaged to fit the
// square as they come (no full-size picture, the file read as the decoder goes) and turned as
// its EXIF says (a HEIF picture comes upright already).
QImage scaled_image(std::FILE* file, pelraw::ImageKind kind, int side) {
    std::string error;
    pelraw::ImageSource source(nullptr, 0);
    if (!source.open(fileno(file), error)) return {};
    pelraw::Picture picture;
    pelraw::ResampledPictures rows([&](int width, int height, std::vector<pelraw::Picture*>& out) {
        if (fitting_picture(width, height, side, picture) != 1) return false;
        out.push_back(&picture);
        return true;
    });
    pelraw::CarriedMetadata metadata;
    if (!pelraw::stream_image_file(kind, source, rows, metadata, error) || !rows.complete()) {
        pelraw::release_picture(&picture);
        return {};
    }
    const int orientation = static_cast<int>(pelraw::exif_orientation_of(metadata.exif));
    return shown_as_viewers_do(image_of(picture), exif_turn(orientation));
}

// The raw data decoded at half size into memory, its colours rendered as in a run's decode;
// the decode turns it upright itself.
QImage decoded_raw(pelraw::DecodeState& state, const char* name, int side) {
    state.half_size_output = 1;
    state.render_colours = 1;
    pelraw::Picture picture;
    if (!pelraw::decode_file(state, name, picture)) return {};
    const QImage image = image_of(picture);
    if (image.width() <= side && image.height() <= side) return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// `raw` says whether the engine took the file for a camera's raw file.
QImage raw_thumbnail(const QByteArray& name, int side, qint64 decode_limit, bool& raw) {
    auto state = std::make_unique<pelraw::DecodeState>();  // a third of a megabyte
    const pelraw::EmbeddedPreview preview = pelraw::read_embedded_preview(*state, name.constData());
    raw = preview.raw || preview.undecodable;
    if (!raw) return {};
    if (preview.status == pelraw::PreviewStatus::found) {
        std::unique_ptr<std::FILE, FileCloser> stream(
            fmemopen(const_cast<uint8_t*>(preview.jpeg.data()), preview.jpeg.size(), "rb"));
        const QImage image = stream ? scaled_jpeg(stream.get(), name.constData(), side) : QImage();
        if (!image.isNull()) return shown_as_viewers_do(image, exif_turn(preview.orientation));
    }
    if (!preview.raw) return {};  // its preview was its only picture
    if (qint64{preview.picture_width} * preview.picture_height > decode_limit) return {};
    return decoded_raw(*state, name.constData(), side);
}

}  // namespace

QSize picture_size(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.constData(), "rb"));
    if (!file) return {};
    uint8_t head[16] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    const pelraw::ImageKind kind = pelraw::sniff_image_kind(head, got);
    int width = 0, height = 0;
    if (kind != pelraw::ImageKind::none)
        return pelraw::read_image_size(kind, name.constData(), width, height) ? QSize(width, height)
                                                                              : QSize();
    if (got < 2 || head[0] != 0xFF || head[1] != 0xD8) return {};
    QImageReader reader(path, "jpeg");
    reader.setAutoTransform(false);
    return reader.size();
}

bool has_jpeg_name(const QString& path) {
    return path.endsWith(".jpg", Qt::CaseInsensitive) ||
           path.endsWith(".jpeg", Qt::CaseInsensitive);
}

QImage make_thumbnail(const QString& path, int side, qint64 raw_decode_limit) {
    const OutsideRuns not_a_run;  // a decode failure goes to the log only
    const QByteArray name = QFile::encodeName(path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.constData(), "rb"));
    if (!file) return {};
    // By content: a PNG named .jpg shows as a PNG, a camera's TIFF-based raw file as raw.
    const pelraw::ImageKind kind = image_kind_of(file.get());
    if (kind != pelraw::ImageKind::none && kind != pelraw::ImageKind::tiff)
        return scaled_image(file.get(), kind, side);
    if (kind == pelraw::ImageKind::tiff || !has_jpeg_name(path)) {
        bool raw = false;
        QImage picture = raw_thumbnail(name, side, raw_decode_limit, raw);
        if (raw || kind == pelraw::ImageKind::none) return picture;
        return scaled_image(file.get(), kind, side);  // a TIFF that is no camera's raw file
    }
    std::rewind(file.get());
    const QImage image = scaled_jpeg(file.get(), name.constData(), side);
    if (image.isNull()) return {};
    return shown_as_viewers_do(image, QImageReader(path).transformation());
}

QString camera_raw_type(const QString& path) {
    const OutsideRuns not_a_run;
    auto state = std::make_unique<pelraw::DecodeState>();
    if (!pelraw::identifies_as_camera_raw(*state, QFile::encodeName(path).constData())) return {};
    return QString::fromUtf8(state->camera_make) + " raw image";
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
