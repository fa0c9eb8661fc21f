/*
 * Bounds every count, offset, length and number that the container readers take from a file
 * against the file's size or the int range. Text fields are read or copied with a NUL always in
 * place. A small scanner replaces scanf for the text headers. A scope object swaps
 * state.byte_order for one reader and puts it back when that reader ends.
 */
#include "engine/parse/container_io.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/load/input.h"
#include "engine/state.h"

namespace pelraw {

namespace {
constexpr long kFieldLimit = 1000000000;  // date fields: later arithmetic cannot overflow
}

void read_text(char* text, size_t size) {
    if (size == 0) return;
    // Zeroing first means bytes a short read leaves unfilled are NUL rather than old contents.
    std::memset(text, 0, size);
    read_input(text, size);
    text[size - 1] = 0;
}

void set_text(char* field, size_t size, const char* source) {
    if (size == 0) return;
    // The copy is capped at size - 1 bytes so the terminator fits; memmove lets source and field
    // overlap.
    size_t length = strnlen(source, size - 1);
    std::memmove(field, source, length);
    field[length] = 0;
}

uint32_t entries_in_file(uint64_t count, int64_t start, int64_t entry_size, uint32_t limit) {
    if (start < 0 || entry_size <= 0 || start >= state.file_size) return 0;
    // Example: file_size 1000, start 200, entry_size 12 gives fit 66; with count 100 and limit 50
    // the result is 50.
    uint64_t fit = static_cast<uint64_t>((state.file_size - start) / entry_size);
    return static_cast<uint32_t>(std::min<uint64_t>({count, fit, limit}));
}

bool inside_file(int64_t offset, int64_t length) {
    // Comparing length with file_size - offset, rather than adding offset + length, cannot
    // overflow.
    return offset >= 0 && length >= 0 && offset <= state.file_size &&
           length <= state.file_size - offset;
}

int parse_integer(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    // strtol saturates at the long range, and the clamp then narrows the value to int.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

void TextScanner::skip_blanks() {
    while (std::isspace(static_cast<unsigned char>(*at_))) ++at_;
}

bool TextScanner::integer(int& value) {
    skip_blanks();
    // A sign must be followed by a digit, so "-x" fails; on failure only the blanks have been
    // consumed.
    const char* digits = at_ + (*at_ == '+' || *at_ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    long number = std::strtol(at_, &end, 10);
    at_ = end;
    value = static_cast<int>(std::clamp(number, -kFieldLimit, kFieldLimit));
    return true;
}

bool TextScanner::word(char* out, size_t capacity) {
    skip_blanks();
    if (!*at_) return false;
    size_t length = 0;
    for (; *at_ && !std::isspace(static_cast<unsigned char>(*at_)); ++at_)
        if (length + 1 < capacity) out[length++] = *at_;
    // With capacity 0 nothing is written, not even the terminator.
    if (capacity) out[length] = 0;
    return true;
}

bool TextScanner::literal(char c) {
    if (*at_ != c) return false;
    ++at_;
    return true;
}

ByteOrderScope::ByteOrderScope(uint16_t order) : saved_(state.byte_order) {
    state.byte_order = order;
}

ByteOrderScope::~ByteOrderScope() { state.byte_order = saved_; }

}  // namespace pelraw
