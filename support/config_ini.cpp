/*
 * Keeps a settings file as key/value entries in memory. open reads the whole file once, the
 * getters and setters work only on the entries, and configIni writes them all back through a
 * temporary file when something changed. Each call except open checks the marker that open sets,
 * so a store that was never opened answers kConfigNotOpen. Lines are read with LF or CRLF endings
 * and are always written back with CRLF.
 */
#include "support/config_ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/elog/elog.h"

namespace pelmora {
namespace {

// The marker is set only by open, so a zero-initialised store reads as closed.
bool is_open(const ConfigIniManager* store) { return store->list_marker == kConfigListMarker; }

ConfigEntry* find(ConfigIniManager* store, std::string_view key) {
    // A linear search that returns the first match, so a later duplicate key is never seen.
    for (ConfigEntry& entry : store->entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

// The separator is the first '=', else the first space, else the first tab.
size_t separator_of(std::string_view line) {
    for (char separator : {'=', ' ', '\t'}) {
        size_t at = line.find(separator);
        if (at != std::string_view::npos) return at;
    }
    return std::string_view::npos;
}

// Text after an embedded NUL is ignored, and a line with no separator is dropped. For "key = v"
// the separator is '=' at 4, so the key is "key " with its trailing space kept and the value "v"
// after its leading blanks are skipped.
void add_line(ConfigIniManager* store, std::string_view line) {
    line = line.substr(0, line.find('\0'));
    size_t separator = separator_of(line);
    if (separator == std::string_view::npos) return;
    std::string_view value = line.substr(separator + 1);
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    store->entries.push_back(
        {std::string(line.substr(0, std::min<size_t>(separator, kConfigMaxKeyLength))),
         std::string(value.substr(0, kConfigMaxValueLength))});
}

// Lines end with LF; a CR just before it is dropped; a line is used up to the line limit.
void read_entries(ConfigIniManager* store, std::FILE* file) {
    std::string line;
    bool line_started = false;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        line_started = true;
        if (c != '\n') {
            // One character beyond the limit is kept so the CR test below can tell an overlong
            // line from one that merely ends in CR.
            if (line.size() < static_cast<size_t>(kConfigMaxLineLength) + 1)
                line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r' &&
            line.size() <= static_cast<size_t>(kConfigMaxLineLength))
            line.pop_back();
        add_line(store, std::string_view(line).substr(0, kConfigMaxLineLength));
        line.clear();
        line_started = false;
        // Reading stops at the entry limit; lines without a separator add no entry and do not
        // count toward it.
        if (store->entries.size() >= static_cast<size_t>(kConfigMaxEntries)) return;
    }
    // A last line without a final LF is still taken.
    if (line_started) add_line(store, std::string_view(line).substr(0, kConfigMaxLineLength));
}

// What fits on one line: the text up to its first line break.
std::string one_line(const char* text, size_t limit) {
    std::string_view view(text);
    // For "abc\r\ndef" this gives "abc". With no line break, find_first_of returns npos, so the
    // limit alone applies.
    return std::string(view.substr(0, std::min(view.find_first_of("\r\n"), limit)));
}

bool writable_key(const char* key) { return key && !std::strpbrk(key, "=\r\n"); }

int set_value(ConfigIniManager* store, const std::string& value, const char* key) {
    std::string name = one_line(key, kConfigMaxKeyLength);
    if (ConfigEntry* entry = find(store, name)) {
        // An existing entry marks the store unsaved only when its value really changes, so
        // rewriting the same value does not force a save.
        store->unsaved = store->unsaved || entry->value != value;
        entry->value = value;
        return 1;
    }
    store->entries.push_back({name, value});
    store->unsaved = true;
    return kConfigAppended;
}

bool write_all(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
        // A return of 0 or an error both fail, since no progress can be made.
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Written beside the file and renamed over it, so a crash never leaves half a settings file.
bool replace_file(const char* name, const std::string& content) {
    std::string temporary = std::string(name) + ".XXXXXX";
    // mkstemp replaces the six X's in place and creates the file exclusively beside the target.
    int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return false;
    // fsync comes before the rename so the new name never points at data not yet on disk.
    bool ok = write_all(descriptor, content) && ::fsync(descriptor) == 0;
    ok = ::close(descriptor) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), name) == 0;
    // On any failure only the temporary file is removed, and the old file stays as it was.
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

std::string file_text(const ConfigIniManager* store) {
    std::string text;
    // Keys and values hold no line breaks, so each entry is exactly one line, and read_entries
    // drops the CR again when reading back.
    for (const ConfigEntry& entry : store->entries) text += entry.key + "=" + entry.value + "\r\n";
    return text;
}

}  // namespace

int open(ConfigIniManager* store, const char* file_name) {
    if (!store) return -1;
    store->file_missing = 0;
    // A store whose file is missing or whose name is too long stays unsaved, so configIni tries to
    // create the file.
    store->unsaved = true;  // until the file is read
    store->entries.clear();
    store->list_marker = kConfigListMarker;
    store->file_name[0] = 0;
    if (!file_name) file_name = "";
    if (std::strlen(file_name) >= static_cast<size_t>(kConfigNameSize)) {
        log_format("KOVA [ConfigIniManager] filename strlen is bigger than buffer size (%d)\n", 0,
                   1, kConfigNameSize - 1);
        // The store counts as open with an empty name here, so lookups work on an empty list and
        // configIni answers kConfigCannotWrite.
        return 1;
    }
    std::snprintf(store->file_name, sizeof store->file_name, "%s", file_name);
    std::FILE* file = std::fopen(store->file_name, "rb");
    if (!file) {
        // This flag makes the getters return their NoFile codes instead of kConfigNotFound.
        store->file_missing = 1;
        return 1;
    }
    read_entries(store, file);
    std::fclose(file);
    store->unsaved = false;
    return 1;
}

int get_int(ConfigIniManager* store, int* output, const char* key) {
    if (!store) return -1;
    if (!output) return -2;
    if (!key) return -3;
    if (!is_open(store)) return kConfigNotOpen;
    const ConfigEntry* entry = find(store, key);
    if (!entry) return store->file_missing ? kConfigIntNotFoundNoFile : kConfigNotFound;
    // Decimal value of the leading number, as atoi reads it, held within int.
    long long value = 0;
    const char* text = entry->value.c_str();
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // The loop stops once the value passes the int range, so it cannot overflow long long. "
    // -12abc" gives -12, and "99999999999" stops after ten digits and is clamped to 2147483647.
    for (; *text >= '0' && *text <= '9' && value <= 2147483648LL; ++text)
        value = value * 10 + (*text - '0');
    value = negative ? -value : value;
    *output = static_cast<int>(std::clamp<long long>(value, -2147483648LL, 2147483647LL));
    return 1;
}

int get_text(ConfigIniManager* store, char* buffer, int size, const char* key) {
    if (!store) return -1;
    if (!buffer) return -2;
    if (size <= 0) return -3;
    if (!key) return -4;
    if (!is_open(store)) return kConfigNotOpen;
    const ConfigEntry* entry = find(store, key);
    if (!entry) return store->file_missing ? kConfigTextNotFoundNoFile : kConfigNotFound;
    // At most size - 1 bytes are copied and the buffer is always terminated, so size 1 yields an
    // empty string.
    size_t length = std::min(entry->value.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, entry->value.data(), length);
    buffer[length] = 0;
    return 1;
}

int set_int(ConfigIniManager* store, int value, const char* key) {
    if (!store || !is_open(store)) return kConfigNotOpen;
    if (!writable_key(key)) return -3;
    return set_value(store, std::to_string(value), key);
}

int set_text(ConfigIniManager* store, const char* text, const char* key) {
    if (!store || !is_open(store)) return kConfigNotOpen;
    if (!text) return -2;
    if (!writable_key(key)) return -3;
    // The value is cut at its first CR or LF and at the value limit, so one call can never add a
    // second line to the file.
    return set_value(store, one_line(text, kConfigMaxValueLength), key);
}

int configIni(ConfigIniManager* store) {
    if (!store || !is_open(store)) return kConfigNotOpen;
    close(store);
    // Nothing is written when no entry changed, and this still counts as success.
    if (!store->unsaved) return 1;
    if (store->file_name[0] == 0 || !replace_file(store->file_name, file_text(store))) {
        log_format("[configIni] ERROR: Failed to open filename(%s) for writing\n", 0, 1,
                   store->file_name);
        return kConfigCannotWrite;
    }
    store->unsaved = false;
    log_format("[configIni] openned filename(%s) for writing\n", 0, 1, store->file_name);
    return 1;
}

// The file is read whole at open, so there is no reader left to close.
int close(ConfigIniManager* store) { return store ? 1 : -1; }

}  // namespace pelmora
