// Wrapping file names under large icons: breaks after '_', '-' and ' ' and before the
// extension, the extension whole, and a word broken only when it alone is wider than a line.
#include <QTest>

#include "app/file_name_wrap.h"

namespace {

constexpr int kCharWidth = 10;  // every character as wide as the next, so the lines are exact

int fixed_width(QStringView text) { return static_cast<int>(text.size()) * kCharWidth; }

}  // namespace

class FileNameWrapTest : public QObject {
    Q_OBJECT
private slots:
    void wraps_at_name_breaks_data();
    void wraps_at_name_breaks();
};

void FileNameWrapTest::wraps_at_name_breaks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("chars");  // the line's width in characters
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("underscores, extension kept with the last word")
        << "Canon_EOS_D30.CRW" << 12 << QStringList{"Canon_EOS_", "D30.CRW"};
    QTest::newRow("digits after an underscore")
        << "IMG_0001_res1200.jpg" << 12 << QStringList{"IMG_0001_", "res1200.jpg"};
    QTest::newRow("spaces end their line and take no room")
        << "Summer holiday by the sea.jpg" << 12
        << QStringList{"Summer ", "holiday by ", "the sea.jpg"};
    QTest::newRow("hyphens, then the extension on a line of its own")
        << "2009-03-14-beach-party.jpeg" << 12
        << QStringList{"2009-03-14-", "beach-party", ".jpeg"};
    QTest::newRow("one long word broken where the line is full")
        << "ABCDEFGHIJKLMNOPQRSTUVWXYZ.png" << 12
        << QStringList{"ABCDEFGHIJKL", "MNOPQRSTUVWX", "YZ.png"};
    QTest::newRow("narrower than the line") << "a.jpg" << 12 << QStringList{"a.jpg"};
    QTest::newRow("exactly as wide as the line")
        << "IMG_0001.jpg" << 12 << QStringList{"IMG_0001.jpg"};
    QTest::newRow("a leading dot is no extension")
        << ".config_backup_2009" << 12 << QStringList{".config_", "backup_2009"};
    QTest::newRow("only the last dot starts the extension")
        << "IMG_0001.edit.jpg" << 12 << QStringList{"IMG_", "0001.edit", ".jpg"};
    QTest::newRow("an extension wider than the line stays whole")
        << "x.averyverylongext" << 12 << QStringList{"x", ".averyverylongext"};
}

void FileNameWrapTest::wraps_at_name_breaks() {
    QFETCH(QString, name);
    QFETCH(int, chars);
    QFETCH(QStringList, lines);
    QCOMPARE(pelmora::wrap_file_name(name, chars * kCharWidth, fixed_width), lines);
}

QTEST_GUILESS_MAIN(FileNameWrapTest)
#include "file_name_wrap_test.moc"
