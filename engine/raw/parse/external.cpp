/*
 * Looks for the JPEG that some cameras write beside the raw file and reads its metadata into the
 * decode state. parse_external copies the input name, asks companion_jpeg_name for the companion's
 * name and reads that file only when the name differs from the input. A raw name's companion has
 * the two halves of its 8-character base swapped and a .jpg extension in the raw extension's case,
 * while a name already ending in .jpg gets the counter at the end of its base raised by one.
 * read_companion opens only regular files, reads the companion's TIFF structure through an
 * InputScope, then clears the thumbnail offset and sets the raw image count to 1.
 */
#include "engine/raw/parse/external.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

constexpr ptrdiff_t kBaseLength = 8;  // "CRW_0001", "IMG_0099"
constexpr size_t kExtensionLength = 4;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Raw file: same base with its halves swapped, extension ".jpg" in the raw extension's case.
void swap_base_halves(char* base, char* extension) {
    // The case of the extension's first letter decides the case of the new extension; e.g.
    // "CRW_0001.CRW" becomes "0001CRW_.JPG".
    bool upper = std::isupper(static_cast<unsigned char>(extension[1])) != 0;
    std::memcpy(extension, upper ? ".JPG" : ".jpg", kExtensionLength);
    for (ptrdiff_t i = 0; i < kBaseLength / 2; i++) std::swap(base[i], base[i + kBaseLength / 2]);
}

// JPEG file: the counter at the end of the base goes up by one.
void increment_counter(char* base, char* extension) {
    // Adds one with carry from the base's last character leftwards, e.g. "IMG_0099" becomes
    // "IMG_0100"; it stops at the first non-digit, so a run of nines that fills the digits wraps
    // to zeros.
    for (char* p = extension - 1; p >= base && is_digit(*p); p--) {
        if (*p != '9') {
            ++*p;
            return;
        }
        *p = '0';
    }
}

std::FILE* open_regular_file(const char* name) {
    struct stat info;
    // A name that stat cannot examine, or one that is not a regular file, is not opened.
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    return std::fopen(name, "rb");
}

void read_companion(DecodeState& state, const char* name) {
    std::FILE* file = open_regular_file(name);
    if (!file) return;
    if (state.report_progress) err_printf("Reading metadata from %s ...\n", name);
    // The companion is the input while its TIFF structure is read, bounded by its own size.
    int64_t size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : 0;
    InputScope companion(state, file, size);
    read_tiff_container(state, 12);
    // Any thumbnail offset found here points into the companion, not into the raw input that
    // becomes the input again when the scope ends.
    state.thumb_offset = 0;
    state.raw_image_count = 1;
}

}  // namespace

bool companion_jpeg_name(const char* input, char* name) {
    const char* separator = std::strrchr(input, '/');
    if (!separator) separator = std::strrchr(input, '\\');
    const char* base = separator ? separator + 1 : input;
    const char* dot = std::strrchr(base, '.');
    // Only a base of exactly 8 characters with a 4-character extension, dot included, is named the
    // way those cameras name files.
    if (!dot || std::strlen(dot) != kExtensionLength || dot - base != kBaseLength) return false;
    std::strcpy(name, input);
    char* new_base = name + (base - input);
    char* extension = name + (dot - input);
    // strcasecmp returns nonzero when the extension is not .jpg in any case, so raw names take the
    // swap and JPEG names take the counter.
    if (strcasecmp(extension, ".jpg"))
        swap_base_halves(new_base, extension);
    else
        increment_counter(new_base, extension);
    return true;
}

void parse_external(DecodeState& state) {
    size_t length = std::strlen(state.input_name);
    std::unique_ptr<char[]> name(new (std::nothrow) char[length + 1]);
    fail_out_of_memory(state, name.get(), "parse_external()");
    if (!companion_jpeg_name(state.input_name, name.get())) return;
    // When the derived name equals the input, as a .jpg name whose base ends in a non-digit does,
    // nothing is read.
    if (std::strcmp(name.get(), state.input_name)) read_companion(state, name.get());
    // A capture time still at 0 is reported here, also when no companion was read.
    if (!state.capture_time) err_printf("Failed to read metadata from %s\n", name.get());
}

}  // namespace pelraw
