// The engine's one input type: a stream bounded by its own size, read in its byte order, with
// what its parsers may still spend. Every count, offset and nesting level taken from a file is
// checked against it. The readers below read the decode's own input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/base/fatal.h"

namespace pelraw {

struct DecodeState;

constexpr uint16_t kLittleEndian = 0x4949;  // "II"
constexpr uint16_t kBigEndian = 0x4D4D;     // "MM"

// What one input may cost its parsers: every directory entry read anywhere takes one from
// `entries_left`, so identification time grows with the file, not with how its directories
// point at each other; the depths bound the readers that recurse.
struct ParseBudget {
    static constexpr int32_t kEntries = 4096;  // real files, notes included, hold a few hundred
    static constexpr int32_t kStripProbes = 64;
    int32_t entries_left = kEntries;
    int32_t strip_probes_left = kStripProbes;  // each lossless-JPEG probe may read far
    int tiff_depth = 0;
    int note_depth = 0;
    int32_t note_entries_left = 0;
    int minolta_depth = 0;
};

class InputSource {
public:
    std::FILE* stream = nullptr;
    int64_t size = 0;
    uint16_t order = kLittleEndian;
    ParseBudget budget;
    // Reads that met the end of the input. Loaders stop at the end, so this stays near one
    // row's worth however many rows the header claims.
    int64_t reads_at_end = 0;
    // Set while a loader reads: then every read the input cannot fill is the end of its data,
    // and the readers below report it (a parser's reads check their sizes instead).
    bool loading = false;

    // How many entries of `entry_size` bytes, the first at `start`, lie wholly inside the
    // input: at most `count` and at most `limit`.
    uint32_t entries_fit(uint64_t count, int64_t start, int64_t entry_size,
                         uint32_t limit = UINT32_MAX) const;
    // The same from the current position.
    uint32_t entries_left(uint64_t count, int64_t entry_size, uint32_t limit = UINT32_MAX);
    // True when [offset, offset + length) lies inside the input.
    bool contains(int64_t offset, int64_t length) const;

    size_t read(void* destination, size_t bytes);
    int byte();  // EOF (-1) at the end
    unsigned u16();
    unsigned u32();
    void seek(int64_t offset);
    void skip(int64_t bytes);
    int64_t tell() const;
};

// Marks the input's reads as a loader's until the scope ends (see InputSource::loading).
class LoadingScope {
public:
    explicit LoadingScope(DecodeState& state);
    ~LoadingScope();
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    InputSource& input_;
    bool saved_;
};

// Reads in another byte order for one reader; the previous order comes back when it ends.
// Without an order it only keeps the current one safe from the reader's changes.
class ByteOrderScope {
public:
    explicit ByteOrderScope(DecodeState& state);
    ByteOrderScope(DecodeState& state, uint16_t order);
    ~ByteOrderScope();
    ByteOrderScope(const ByteOrderScope&) = delete;
    ByteOrderScope& operator=(const ByteOrderScope&) = delete;

private:
    InputSource& input_;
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

// Returns when `pointer` is set; otherwise reports "<input>: Out of memory in <where>"
// and unwinds with code 1.
void fail_out_of_memory(DecodeState& state, const void* pointer, const char* where);

// Reports the first data problem of the input (end of file or corrupt data); never unwinds.
// The decode's damage is then that text.
void report_data_error(DecodeState& state);
// The same for a problem that says itself: "<input>: <what>".
void report_damage(DecodeState& state, const char* what);

// True once a read has met the end of the data since the last seek: of the active
// BufferedReader when there is one, else of the decode's input. Loaders' row loops stop there,
// so that a claimed size beyond the data costs no more than the data.
bool input_exhausted(DecodeState& state);

unsigned buffer_u16(DecodeState& state, const uint8_t* bytes);
unsigned buffer_u32(DecodeState& state, const uint8_t* bytes);
unsigned read_u16(DecodeState& state);
unsigned read_u32(DecodeState& state);
unsigned read_tiff_int(DecodeState& state, int type);
float int_bits_to_float(unsigned word);
double read_tiff_real(DecodeState& state, int type);
void read_u16_array(DecodeState& state, uint16_t* destination, size_t count);

// Thin wrappers over the input stream, so that every reader positions the same way.
void seek_input(DecodeState& state, int64_t offset);
void skip_input(DecodeState& state, int64_t bytes);
int64_t tell_input(DecodeState& state);
int read_byte(DecodeState& state);  // EOF (-1) at end of file
size_t read_input(DecodeState& state, void* destination, size_t bytes);
// For a reader that fills a buffer ahead of its use: meeting the end there is no loader's
// read past its data, and the reader reports that itself when its user asks past the end.
size_t read_input_ahead(DecodeState& state, void* destination, size_t bytes);

// Makes another stream the engine's input for a while: a deciphered block in memory, a
// companion file. Reads and every bounds check see that stream and its own size; its readers
// spend the same budget, and the byte order they set stays, as after any container read. The
// previous stream and size come back on any exit; the scope closes `stream`; a null stream
// changes nothing.
class InputScope {
public:
    InputScope(DecodeState& state, std::FILE* stream, int64_t size);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
    bool ok() const { return stream_ != nullptr; }

private:
    InputSource& input_;
    std::FILE* stream_;
    std::FILE* saved_stream_;
    int64_t saved_size_;
};

}  // namespace pelraw
