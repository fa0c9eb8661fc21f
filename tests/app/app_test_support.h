// Helpers shared by the Qt test programs: sample photos, settings in a scratch folder, and the
// engine argument vector of a job.
#pragma once

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "app/app_settings.h"
#include "app/worker/application_object.h"
#include "tests/engine/fixtures/tiff_writer.h"

namespace app_test {

// A small JPEG whose EXIF block states its size (and its orientation, when not 0), as a camera
// writes it.
inline void write_sample_photo(const QString& path, int width, int height, int orientation = 0) {
    using namespace pelmora_test;
    TiffIfd ifd0;
    ifd0.ascii(271, "Maker")
        .ascii(272, "Camera")
        .longs(256, {uint32_t(width)})
        .longs(257, {uint32_t(height)});
    if (orientation) ifd0.shorts(0x112, {uint16_t(orientation)});
    const Bytes jpeg =
        with_exif(baseline_jpeg(width, height), write_tiff({ifd0}, TiffOrder::little));
    write_file(path.toStdString(), jpeg);
}

// A light picture dark in its left half, or only in its top left quarter, as a JPEG stream.
inline pelmora_test::Bytes dark_part_jpeg(int width, int height, bool quarter = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < (quarter ? height / 2 : height); ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return pelmora_test::Bytes(bytes.begin(), bytes.end());
}

// A photo dark in its left half and light in its right, with an EXIF orientation: where the
// dark half shows tells how a picture of it was turned.
inline void write_half_dark_photo(const QString& path, int width, int height, int orientation) {
    using namespace pelmora_test;
    TiffIfd ifd0;
    ifd0.shorts(0x112, {uint16_t(orientation)});
    const Bytes jpeg =
        with_exif(dark_part_jpeg(width, height), write_tiff({ifd0}, TiffOrder::little));
    write_file(path.toStdString(), jpeg);
}

// A camera raw file (an uncompressed DNG) of a light scene dark in its top left quarter,
// turned by its `orientation`: with a JPEG preview of `preview` size when it is valid, else
// the raw picture alone, `width` x `height` pixels.
inline void write_dark_corner_raw(const QString& path, int width, int height, int orientation,
                                  QSize preview = {}, uint16_t compression = 1) {
    using namespace pelmora_test;
    Bytes samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                const uint16_t value = x < width / 2 && y < height / 2 ? 0 : 60000;
                samples.push_back(uint8_t(value));
                samples.push_back(uint8_t(value >> 8));
            }
    TiffIfd picture;
    picture.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Pelcam")
        .ascii(272, "Half Dark")
        .longs(256, {uint32_t(width)})
        .longs(257, {uint32_t(height)})
        .shorts(258, {16, 16, 16})
        .shorts(259, {compression})
        .shorts(277, {3})
        .shorts(0x112, {uint16_t(orientation)})
        .strip(samples);
    std::vector<TiffIfd> chain{picture};
    if (preview.isValid()) {
        const Bytes jpeg = dark_part_jpeg(preview.width(), preview.height(), true);
        TiffIfd shown;
        shown.longs(256, {uint32_t(preview.width())})
            .longs(257, {uint32_t(preview.height())})
            .shorts(258, {8, 8, 8})
            .shorts(259, {6})
            .shorts(277, {3})
            .offset_to(513, jpeg)
            .longs(514, {uint32_t(jpeg.size())});
        chain.push_back(shown);
    }
    write_file(path.toStdString(), write_tiff(chain, TiffOrder::little));
}

inline void write_text_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

// Fresh settings read from `folder`/Pelmora.ini (created by the first save).
inline QString use_settings_in(const QString& folder) {
    const QString path = folder + "/Pelmora.ini";
    pelmora::load_settings(path);
    return path;
}

inline QStringList engine_arguments(const pelmora::ApplicationObject& job) {
    const char* vector[pelmora::kMaxEngineArguments];
    const int count = job.fill_engine_arguments(vector);
    QStringList arguments;
    for (int i = 0; i < count; ++i) arguments << QString::fromLocal8Bit(vector[i]);
    return arguments;
}

}  // namespace app_test
