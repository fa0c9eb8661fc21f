/*
 * Keeps the process-wide AppSettings and one settings store, and moves values between them by key.
 * load_settings resets the settings to their defaults, opens the file into the store and reads
 * each key; for some keys it fills gaps in the store. save_settings puts the settings back into
 * that same store and then writes the file. What the store held after loading decides which
 * optional keys are written, so saving relies on the store that load_settings opened.
 */
#include "app/app_settings.h"

#include <QByteArray>

#include "support/config_ini.h"

namespace pelmora {

namespace {

constexpr const char* kQualityKey = "default_quality";
constexpr const char* kFolderKey = "last_processed_folder";
constexpr const char* kColourSpaceKey = "output_jpeg_color_space";
constexpr const char* kWidthKey = "output_resolution_x";
constexpr const char* kWindowKeys[] = {"window_x", "window_y", "window_width", "window_height"};
constexpr const char* kShowHiddenKey = "show_hidden_files";
constexpr const char* kViewModeKey = "view_mode";
constexpr const char* kDontEnlargeKey = "dont_enlarge";
constexpr const char* kOutputFolderKey = "output_folder";
constexpr const char* kSubfoldersKey = "include_subfolders";
constexpr const char* kRawFilesKey = "camera_raw_files";
constexpr const char* kLongEdgeKey = "resize_long_edge";
constexpr int kRawFilesLimit = 15;
constexpr int kSmallestWindowSide = 100;  // anything smaller is a damaged entry

// One store serves the whole process, shared by loading, saving and the helpers below; it is
// created on first use.
ConfigIniManager& store() {
    static ConfigIniManager instance;
    return instance;
}

// Absent keys with a default are put into the store, so that the first save writes them.
void read_int(int& value, const char* key) {
    // On entry, value holds the default. It is put back before being stored, so a failed read
    // always leaves the default both in the settings and in the store.
    const int fallback = value;
    if (get_int(&store(), &value, key) == 1) return;
    value = fallback;
    set_int(&store(), value, key);
}

bool read_text(QString& value, int limit, const char* key) {
    // The buffer is one byte longer than the limit and filled with zeros, so the text stays
    // terminated even at full length; for example, a colour-space limit of 9 gives a 10-byte
    // buffer. On a failed read the value is left as it was.
    QByteArray buffer(limit + 1, '\0');
    if (get_text(&store(), buffer.data(), limit + 1, key) != 1) return false;
    value = QString::fromLocal8Bit(buffer.constData());
    return true;
}

// Keys beyond the first four are written once they differ from their default (or were in the
// file), so a file that never used them keeps its lines.
void put_int(int value, int fallback, const char* key) {
    int stored = 0;
    if (value != fallback || get_int(&store(), &stored, key) == 1) set_int(&store(), value, key);
}

void put_text(const QString& value, const QString& fallback, const char* key) {
    // Only whether the key can be read matters here; the two bytes are never looked at.
    char stored[2] = {};
    if (value != fallback || get_text(&store(), stored, sizeof stored, key) == 1)
        set_text(&store(), value.toLocal8Bit().constData(), key);
}

bool read_flag(bool& value, const char* key) {
    int stored = 0;
    if (get_int(&store(), &stored, key) != 1) return false;
    value = stored != 0;
    return true;
}

}  // namespace

AppSettings& settings() {
    static AppSettings instance;
    return instance;
}

void load_settings(const QString& file_path) {
    AppSettings& current = settings();
    // Loading starts from the defaults so that a reload does not keep values from an earlier file.
    current = AppSettings{};
    pelmora::open(&store(), file_path.toLocal8Bit().constData());
    read_int(current.default_quality, kQualityKey);
    read_text(current.last_processed_folder, kFolderLimit, kFolderKey);
    if (!read_text(current.output_jpeg_color_space, kColourSpaceLimit, kColourSpaceKey))
        set_text(&store(), "", kColourSpaceKey);
    read_int(current.output_resolution_x, kWidthKey);
    read_flag(current.show_hidden_files, kShowHiddenKey);
    get_int(&store(), &current.view_mode, kViewModeKey);
    read_flag(current.dont_enlarge, kDontEnlargeKey);
    read_text(current.output_folder, kFolderLimit, kOutputFolderKey);
    read_flag(current.include_subfolders, kSubfoldersKey);
    // A value of another version, or a damaged one, decodes as a first start does.
    read_text(current.camera_raw_files, kRawFilesLimit, kRawFilesKey);
    if (current.camera_raw_files != kRawPreview && current.camera_raw_files != kRawSkip)
        current.camera_raw_files = kRawDecode;
    read_flag(current.resize_long_edge, kLongEdgeKey);
    // The window keys are read last because a missing one returns at once and would skip anything
    // after it. All four must be present. A side under kSmallestWindowSide leaves the geometry
    // empty; for example, width 80 with height 600 is dropped.
    int frame[4] = {};
    for (int i = 0; i < 4; ++i)
        if (get_int(&store(), &frame[i], kWindowKeys[i]) != 1) return;
    if (frame[2] >= kSmallestWindowSide && frame[3] >= kSmallestWindowSide)
        current.window_geometry = QRect(frame[0], frame[1], frame[2], frame[3]);
}

int save_settings() {
    const AppSettings& current = settings();
    ConfigIniManager& file = store();
    // The first four keys are written on every save, whatever their value.
    set_text(&file, current.last_processed_folder.toLocal8Bit().constData(), kFolderKey);
    set_text(&file, current.output_jpeg_color_space.toLocal8Bit().constData(), kColourSpaceKey);
    set_int(&file, current.default_quality, kQualityKey);
    set_int(&file, current.output_resolution_x, kWidthKey);
    put_int(current.show_hidden_files ? 1 : 0, 0, kShowHiddenKey);
    put_int(current.view_mode, kDefaultViewMode, kViewModeKey);
    put_int(current.dont_enlarge ? 1 : 0, 0, kDontEnlargeKey);
    put_text(current.output_folder, {}, kOutputFolderKey);
    put_int(current.include_subfolders ? 1 : 0, 0, kSubfoldersKey);
    put_text(current.camera_raw_files, kRawDecode, kRawFilesKey);
    put_int(current.resize_long_edge ? 1 : 0, 0, kLongEdgeKey);
    const QRect& frame = current.window_geometry;
    // An empty or never-set frame writes no window keys, so any already in the store stay as they
    // were.
    if (frame.isValid()) {
        const int values[] = {frame.x(), frame.y(), frame.width(), frame.height()};
        for (int i = 0; i < 4; ++i) set_int(&file, values[i], kWindowKeys[i]);
    }
    // Writes the store to the file; save_settings returns 1 whatever this call does.
    configIni(&file);
    return 1;
}

}  // namespace pelmora
