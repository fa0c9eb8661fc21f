// Constant tables of camera identification.
#pragma once

#include <cstdint>

namespace pelraw {

// clang-format off

struct FileSizeRow {
    int32_t size;
    const char* make;
    const char* model;
    bool companion_jpeg;  // metadata lives in a JPEG written beside the raw file
};

// Headerless raw files told apart by their exact size; searched in order.
inline constexpr FileSizeRow kFileSizeTable[] = {
    {62464, "Kodak", "DC20", 0},
    {124928, "Kodak", "DC20", 0},
    {1652736, "Kodak", "DCS200", 0},
    {4159302, "Kodak", "C330", 0},
    {4162462, "Kodak", "C330", 0},
    {311696, "ST Micro", "STV680 VGA", 0},
    {614400, "Kodak", "KAI-0340", 0},
    {787456, "Creative", "PC-CAM 600", 0},
    {1138688, "Minolta", "RD175", 0},
    {3840000, "Foculus", "531C", 0},
    {786432, "AVT", "F-080C", 0},
    {1447680, "AVT", "F-145C", 0},
    {1920000, "AVT", "F-201C", 0},
    {5067304, "AVT", "F-510C", 0},
    {10134608, "AVT", "F-510C", 0},
    {16157136, "AVT", "F-810C", 0},
    {1409024, "Sony", "XCD-SX910CR", 0},
    {2818048, "Sony", "XCD-SX910CR", 0},
    {3884928, "Micron", "2010", 0},
    {6624000, "Pixelink", "A782", 0},
    {13248000, "Pixelink", "A782", 0},
    {6291456, "RoverShot", "3320AF", 0},
    {6553440, "Canon", "PowerShot A460", 0},
    {6653280, "Canon", "PowerShot A530", 0},
    {6573120, "Canon", "PowerShot A610", 0},
    {9219600, "Canon", "PowerShot A620", 0},
    {10341600, "Canon", "PowerShot A720", 0},
    {10383120, "Canon", "PowerShot A630", 0},
    {12945240, "Canon", "PowerShot A640", 0},
    {15636240, "Canon", "PowerShot A650", 0},
    {7710960, "Canon", "PowerShot S3 IS", 0},
    {5939200, "OLYMPUS", "C770UZ", 0},
    {1581060, "NIKON", "E900", 1},
    {2465792, "NIKON", "E950", 1},
    {2940928, "NIKON", "E2100", 1},
    {4771840, "NIKON", "E990", 1},
    {4775936, "NIKON", "E3700", 1},
    {5869568, "NIKON", "E4300", 1},
    {5865472, "NIKON", "E4500", 1},
    {7438336, "NIKON", "E5000", 1},
    {8998912, "NIKON", "COOLPIX S6", 1},
    {1976352, "CASIO", "QV-2000UX", 1},
    {3217760, "CASIO", "QV-3*00EX", 1},
    {6218368, "CASIO", "QV-5700", 1},
    {6054400, "CASIO", "QV-R41", 1},
    {7530816, "CASIO", "QV-R51", 1},
    {7684000, "CASIO", "QV-4000", 1},
    {4948608, "CASIO", "EX-S100", 1},
    {7542528, "CASIO", "EX-Z50", 1},
    {7753344, "CASIO", "EX-Z55", 1},
    {7426656, "CASIO", "EX-P505", 1},
    {9313536, "CASIO", "EX-P600", 1},
    {10979200, "CASIO", "EX-P700", 1},
    {3178560, "PENTAX", "Optio S", 1},
    {4841984, "PENTAX", "Optio S", 1},
    {6114240, "PENTAX", "Optio S4", 1},
    {10702848, "PENTAX", "Optio 750Z", 1},
    {12582980, "Sinar", "", 0},
    {33292868, "Sinar", "", 0},
    {44390468, "Sinar", "", 0},
};

// Searched in order; a make text containing a name becomes exactly that name, so a
// later match wins.
inline constexpr const char* kMakeNames[] = {
    "Canon",   "NIKON",  "EPSON", "KODAK", "Kodak",     "OLYMPUS", "PENTAX", "MINOLTA",
    "Minolta", "Konica", "CASIO", "Sinar", "Phase One", "SAMSUNG", "Mamiya",
};

struct SizeCorrectionRow {
    uint16_t width, height, new_width, new_height;
};

// Sensors whose stated size includes unusable border sites.
inline constexpr SizeCorrectionRow kSizeCorrections[] = {
    {3936, 2624, 3896, 2616},
    {4864, 3136, 4688, 3124},
};

// Camera colours to sRGB for cameras without a camera-from-XYZ matrix; 3 rows of
// `color_count` values each, row after row.
inline constexpr float kFixedMatrices[][12] = {
    {1.4032f, -0.2231f, -0.1016f, -0.5263f, 1.4816f, 0.0170f, -0.0112f, 0.0183f, 0.9113f},
    {2.25f, 0.75f, -1.75f, -0.25f, -0.25f, 0.75f, 0.75f, -0.25f, -0.25f, -1.75f, 0.75f, 2.25f},
    {1.893f, -0.418f, -0.476f, -0.495f, 1.773f, -0.278f, -1.017f, -0.655f, 2.672f},
    {-1.93628f, 1.80044f, -1.44849f, 2.58432f, 1.40536f, -0.524955f, -0.28909f, 0.40868f, -1.20496f,
     1.0823f, 2.94137f, -1.8187f},
};

// clang-format on

}  // namespace pelraw
