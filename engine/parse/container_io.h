// Checked helpers shared by the vendor container readers: every count, offset and number
// they take from a file passes through one of these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw {

// Reads `size` bytes of text at the current position; what the file lacks is zero and the
// last byte is always NUL.
void read_text(char* text, size_t size);

// Copies `source` into a text field of `size` bytes, cut and NUL-terminated.
void set_text(char* field, size_t size, const char* source);

// How many entries of `entry_size` bytes starting at `start` the file can hold, at most
// `count` and at most `limit`.
uint32_t entries_in_file(uint64_t count, int64_t start, int64_t entry_size, uint32_t limit);

// True when [offset, offset + length) lies inside the file.
bool inside_file(int64_t offset, int64_t length);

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

// Sets the byte order for one reader and restores the previous order when it ends.
class ByteOrderScope {
public:
    explicit ByteOrderScope(uint16_t order);
    ~ByteOrderScope();
    ByteOrderScope(const ByteOrderScope&) = delete;
    ByteOrderScope& operator=(const ByteOrderScope&) = delete;

private:
    uint16_t saved_;
};

// Counts the nesting of a recursive reader; `too_deep()` once `limit` levels are open.
class NestingLevel {
public:
    NestingLevel(int& depth, int limit) : depth_(depth), too_deep_(depth >= limit) { ++depth_; }
    ~NestingLevel() { --depth_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    bool too_deep() const { return too_deep_; }

private:
    int& depth_;
    bool too_deep_;
};

}  // namespace pelraw
