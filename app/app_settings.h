// The four application settings, their defaults, and loading/saving them in the settings file.
#pragma once

#include <QRect>
#include <QString>

namespace pelmora {

constexpr int kDefaultQuality = 90;
constexpr int kFolderLimit = 2047;       // characters of "last_processed_folder"
constexpr int kColourSpaceLimit = 9;     // characters of "output_jpeg_color_space"
constexpr int kDefaultViewMode = 32823;  // details
// What runs do with camera raw files: the engine's "-X" modes, or "skip" for none.
constexpr const char* kRawDecode = "decode";
constexpr const char* kRawPreview = "preview";
constexpr const char* kRawSkip = "skip";

struct AppSettings {
    int default_quality = kDefaultQuality;
    QString last_processed_folder;
    QString output_jpeg_color_space;        // "yuv" selects YCbCr output, anything else RGB
    int output_resolution_x = 0;            // 0: no width chosen yet
    QRect window_geometry;                  // the main window's frame when last closed; empty: none
    bool show_hidden_files = false;         // in the folder tree and the file list
    int view_mode = kDefaultViewMode;       // the file list's, as a view menu command id
    bool dont_enlarge = false;              // narrower photos keep their width
    QString output_folder;                  // where outputs go; empty: beside the photos
    bool include_subfolders = false;        // folder runs take the folders inside too
    QString camera_raw_files = kRawDecode;  // kRawDecode, kRawPreview or kRawSkip
    bool resize_long_edge = false;          // the width sizes the longer side as shown
};

// The process-wide settings.
AppSettings& settings();

// Reads the settings file; missing keys keep their defaults. The file is not written here.
void load_settings(const QString& file_path);
// Puts the settings into the store and writes the file; returns 1.
int save_settings();

}  // namespace pelmora
