// Checked helpers shared by the vendor container readers: every count, offset and number
// they take from a file passes through one of these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw {

struct DecodeState;

// Reads `size` bytes of text at the current position; what the file lacks is zero and the
// last byte is always NUL.
void read_text(DecodeState& state, char* text, size_t size);

// Copies `source` into a text field of `size` bytes, cut and NUL-terminated.
void set_text(char* field, size_t size, const char* source);

// Decimal conversion as atoi does it, but saturating at the int range instead of overflowing.
int parse_integer(const char* text);

// Reads the conversions of the text headers one at a time, as scanf would ("%d", "%s",
// literal characters), with no overflow and no unbounded copy. Numbers are date fields and
// saturate at +-1e9, so that calendar arithmetic on them cannot overflow.
class TextScanner {
public:
    explicit TextScanner(const char* text) : at_(text) {}
    bool integer(int& value);               // "%d"
    bool word(char* out, size_t capacity);  // "%s", cut to capacity - 1 characters
    bool literal(char c);                   // the character itself, no blank skipped
    void skip_blanks();                     // a blank in the format

private:
    const char* at_;
};

}  // namespace pelraw
