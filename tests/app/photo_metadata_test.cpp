// A resized photo shows in a common image reader the way its source does: turned by its
// orientation tag and in the colours of its embedded profile.
#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include "engine/pelraw/pelraw.h"
#include "tests/app/app_test_support.h"

class PhotoMetadataTest : public QObject {
    Q_OBJECT
private slots:
    void output_reads_like_its_source_data();
    void output_reads_like_its_source();
};

namespace {

// A camera-style photo: EXIF with size and orientation, and an Adobe RGB profile.
QByteArray camera_photo(int width, int height, int orientation) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    image.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    using namespace pelmora_test;
    TiffIfd ifd0;
    ifd0.ascii(271, "Maker")
        .ascii(272, "Camera")
        .longs(256, {uint32_t(width)})
        .longs(257, {uint32_t(height)})
        .shorts(0x112, {uint16_t(orientation)});
    Bytes jpeg(bytes.begin(), bytes.end());
    Bytes with = with_exif(jpeg, write_tiff({ifd0}, TiffOrder::big));
    return QByteArray(reinterpret_cast<const char*>(with.data()), qsizetype(with.size()));
}

}  // namespace

void PhotoMetadataTest::output_reads_like_its_source_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("coding");
    for (int orientation : {1, 3, 6, 8})
        for (const char* coding : {"rgb", "yuv"})
            QTest::addRow("orientation %d, %s", orientation, coding)
                << orientation << QString(coding);
}

void PhotoMetadataTest::output_reads_like_its_source() {
    QFETCH(int, orientation);
    QFETCH(QString, coding);
    QTemporaryDir dir;
    const QString source = dir.filePath("photo.jpg");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(camera_photo(320, 240, orientation));
    file.close();
    const std::string path = source.toStdString(), colour = coding.toStdString();
    const char* vector[] = {"pelraw", "-i",           "-F", "-Q",  "90",
                            "-O",     colour.c_str(), "-R", "160", path.c_str()};
    pelraw::main(10, vector);

    QImageReader in(source), out(dir.filePath("photo_res160.jpg"));
    in.setAutoTransform(true);
    out.setAutoTransform(true);
    QCOMPARE(out.transformation(), in.transformation());
    const QImage original = in.read(), resized = out.read();
    QVERIFY2(!resized.isNull(), qPrintable(out.errorString()));
    QCOMPARE(resized.size(), original.size() / 2);  // turned the same way, half the size
    // Turning an image drops its colour space in the reader, so look at the stored pictures.
    const QColorSpace profile = QImage(source).colorSpace();
    QVERIFY(profile.isValid());
    QCOMPARE(QImage(dir.filePath("photo_res160.jpg")).colorSpace(), profile);
}

QTEST_MAIN(PhotoMetadataTest)
#include "photo_metadata_test.moc"
