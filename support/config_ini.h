// The settings file store: key=value lines kept in memory, rewritten whole on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

constexpr int kConfigNameSize = 1024;  // 1023 characters and the terminator
constexpr int kConfigMaxKeyLength = 255;
constexpr int kConfigMaxValueLength = 2047;  // a whole folder path
constexpr int kConfigMaxLineLength = 4095;   // longer lines are cut there on reading
constexpr int kConfigMaxEntries = 65536;

// Result codes besides 1 and the per-call argument codes.
constexpr int kConfigNotFound = -1;
constexpr int kConfigIntNotFoundNoFile = -10;
constexpr int kConfigTextNotFoundNoFile = -300;
constexpr int kConfigAppended = -1;
constexpr int kConfigCannotWrite = -10;
constexpr int kConfigNotOpen = -555;
constexpr uint32_t kConfigListMarker = 0xAFAF1111;

struct ConfigEntry {
    std::string key;
    std::string value;
};

struct ConfigIniManager {
    char file_name[kConfigNameSize] = {};
    int file_missing = 0;
    uint32_t list_marker = 0;          // kConfigListMarker once opened
    std::vector<ConfigEntry> entries;  // file order; duplicates kept, the first one counts
    bool unsaved = false;              // entries differ from the file (or there is no file)
};

// Always 1 (-1 for no store); a missing file leaves the store empty and sets file_missing.
int open(ConfigIniManager* store, const char* file_name);
// 1 found; kConfigNotFound, or kConfigIntNotFoundNoFile when the file was missing;
// -1/-2/-3 for a missing store/output/key.
int get_int(ConfigIniManager* store, int* output, const char* key);
// 1 found (at most size - 1 characters copied); kConfigNotFound, or kConfigTextNotFoundNoFile;
// -1/-2/-3/-4 for a missing store/buffer/size/key.
int get_text(ConfigIniManager* store, char* buffer, int size, const char* key);
// 1 when an entry was changed, kConfigAppended when a new one was added at the end;
// kConfigNotOpen for no store, -2 null text, -3 a key that cannot be written as one (null, or
// holding '=' or a line break). A value is kept up to its first line break, so it cannot add
// a line of its own; keys and values longer than the limits above are cut.
int set_int(ConfigIniManager* store, int value, const char* key);
int set_text(ConfigIniManager* store, const char* text, const char* key);
// Rewrites the file when a value changed since it was read or written (or it was missing):
// 1, also when there was nothing to write, or kConfigCannotWrite (the old file is then left as
// it was). Its trace lines go to the log (support/elog), never to standard output.
int configIni(ConfigIniManager* store);
int close(ConfigIniManager* store);

}  // namespace pelmora
