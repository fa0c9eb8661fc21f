/*
 * Bounded text and number reading for the vendor container readers. read_text and set_text always
 * leave a NUL-terminated field, parse_integer saturates at the int range, and TextScanner walks
 * one header string step by step in place of a scanf format, never writing past the caller's
 * capacity.
 */
#include "engine/raw/io/container_io.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {
constexpr long kFieldLimit = 1000000000;  // date fields: later arithmetic cannot overflow
}

void read_text(DecodeState& state, char* text, size_t size) {
    if (size == 0) return;
    std::memset(text, 0, size);
    read_input(state, text, size);
    // Forces the terminator even when the file filled every byte, so a field of size 8 holds at
    // most 7 characters.
    text[size - 1] = 0;
}

void set_text(char* field, size_t size, const char* source) {
    if (size == 0) return;
    // strnlen stops at size - 1, so an unterminated source is never read past that; memmove keeps
    // overlapping field and source correct.
    size_t length = strnlen(source, size - 1);
    std::memmove(field, source, length);
    field[length] = 0;
}

int parse_integer(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

void TextScanner::skip_blanks() {
    while (std::isspace(static_cast<unsigned char>(*at_))) ++at_;
}

bool TextScanner::integer(int& value) {
    skip_blanks();
    // A sign counts only when a digit follows it: "-x" fails and leaves the position where it was.
    const char* digits = at_ + (*at_ == '+' || *at_ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    long number = std::strtol(at_, &end, 10);
    at_ = end;
    // A field of 3000000000 comes back as 1000000000.
    value = static_cast<int>(std::clamp(number, -kFieldLimit, kFieldLimit));
    return true;
}

bool TextScanner::word(char* out, size_t capacity) {
    skip_blanks();
    if (!*at_) return false;
    size_t length = 0;
    // Characters beyond capacity - 1 are consumed but dropped, so the scan stands after the whole
    // word either way.
    for (; *at_ && !std::isspace(static_cast<unsigned char>(*at_)); ++at_)
        if (length + 1 < capacity) out[length++] = *at_;
    // With capacity 0 nothing is written, yet the word is still consumed and reported.
    if (capacity) out[length] = 0;
    return true;
}

bool TextScanner::literal(char c) {
    if (*at_ != c) return false;
    ++at_;
    return true;
}

}  // namespace pelraw
