/*
 * Reading of the decode's input and reporting of its damage. InputSource reads the stream and
 * counts every read that comes up short. The reader functions wrap each read in an EndCheck, so a
 * loader's read past its data is reported at once. The scope classes save and restore the loading
 * flag, byte order or stream. report_damage latches data_error, so only a decode's first problem
 * is printed.
 */
#include "engine/raw/io/input.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/raw/io/buffered_reader.h"
#include "engine/report/messages.h"
#include "engine/raw/state/state.h"

namespace pelraw {

void fail_out_of_memory(DecodeState& state, const void* pointer, const char* where) {
    // Only a null pointer has any effect.
    if (pointer) return;
    err_printf("%s: Out of memory in %s\n", state.input_name, where);
    unwind_to_failure_point(kOutOfMemory);
}

void report_damage(DecodeState& state, const char* what) {
    // Once data_error is set, later problems print nothing; damage is only filled while still
    // empty.
    if (state.data_error) return;
    err_printf("%s: %s\n", state.input_name, what);
    state.data_error = 1;
    if (state.damage.empty()) state.damage = what;
}

constexpr char kEndOfFile[] = "Unexpected end of file";

void report_data_error(DecodeState& state) {
    if (state.data_error) return;
    char what[64];
    // A loader reading ahead knows where its data really stands.
    const BufferedReader* reader = active_reader(state);
    std::FILE* stream = state.input.stream;
    // A reader that has read ahead may leave the stream at EOF while buffered bytes remain, so its
    // own end flag is asked first.
    if (reader ? reader->at_end() : stream && std::feof(stream)) {
        std::snprintf(what, sizeof what, "%s", kEndOfFile);
    } else {
        // The position is reported as the sign-extended 32-bit offset.
        long long position = reader   ? static_cast<int32_t>(reader->tell())
                             : stream ? static_cast<int32_t>(std::ftell(stream))
                                      : 0;
        // An offset of 0x80000000 becomes INT32_MIN and prints as 0xffffffff80000000.
        std::snprintf(what, sizeof what, "Corrupt data near 0x%llx", position);
    }
    report_damage(state, what);
}

bool input_exhausted(DecodeState& state) {
    if (const BufferedReader* reader = active_reader(state)) return reader->at_end();
    std::FILE* stream = state.input.stream;
    // The unlocked variant matches the unlocked reads in InputSource::byte.
    return stream && feof_unlocked(stream);
}

namespace {

bool file_is_little(DecodeState& state) { return state.input.order == kLittleEndian; }

// What a read of the input met: a loader that ran out of data says so at once, before it
// takes the padding for samples.
class EndCheck {
public:
    // Snapshots the count of short reads before the read it guards.
    explicit EndCheck(DecodeState& state)
        : state_(state), input_(state.input), ends_(input_.reads_at_end) {}
    ~EndCheck() {
        // Reports only when a loader is reading and this very read came up short; the latch in
        // report_damage keeps repeated misses to one message.
        if (input_.loading && input_.reads_at_end != ends_) report_damage(state_, kEndOfFile);
    }
    InputSource& input() { return input_; }

private:
    DecodeState& state_;
    InputSource& input_;
    int64_t ends_;
};

}  // namespace

// Restoring the saved flag lets scopes nest without clearing an outer one's setting.
LoadingScope::LoadingScope(DecodeState& state) : input_(state.input), saved_(input_.loading) {
    input_.loading = true;
}

LoadingScope::~LoadingScope() { input_.loading = saved_; }

uint32_t InputSource::entries_fit(uint64_t count, int64_t start, int64_t entry_size,
                                  uint32_t limit) const {
    // Gives 0 for a negative start, an entry size of zero or less, or a start at or past the end.
    if (start < 0 || entry_size <= 0 || start >= size) return 0;
    // With size 100, start 40 and entry size 12, 60 / 12 gives 5 entries, so a count of 10 comes
    // back as 5.
    uint64_t fit = static_cast<uint64_t>((size - start) / entry_size);
    return static_cast<uint32_t>(std::min<uint64_t>({count, fit, limit}));
}

uint32_t InputSource::entries_left(uint64_t count, int64_t entry_size, uint32_t limit) {
    return entries_fit(count, tell(), entry_size, limit);
}

bool InputSource::contains(int64_t offset, int64_t length) const {
    // Comparing length with size - offset avoids overflowing offset + length; an empty range
    // exactly at the end counts as inside.
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

size_t InputSource::read(void* destination, size_t bytes) {
    const size_t got = stream ? std::fread(destination, 1, bytes, stream) : 0;
    // A short read counts once, however many bytes it lacked.
    if (got < bytes) reads_at_end++;
    return got;
}

// Each stream is read by one thread at a time (a task opens its own), so the stream lock that
// fgetc takes once the pool has started is pure cost on byte-wise readers.
int InputSource::byte() {
    const int c = stream ? getc_unlocked(stream) : EOF;
    if (c == EOF) reads_at_end++;
    return c;
}

unsigned InputSource::u16() {
    // Missing bytes stay 0xFF, so a read wholly past the end gives 0xFFFF and a partial one mixes
    // real and 0xFF bytes.
    uint8_t b[2] = {0xff, 0xff};
    read(b, 2);
    return order == kLittleEndian ? b[0] | b[1] << 8 : b[0] << 8 | b[1];
}

unsigned InputSource::u32() {
    uint8_t b[4] = {0xff, 0xff, 0xff, 0xff};
    read(b, 4);
    if (order == kLittleEndian)
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24;
    return static_cast<unsigned>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

void InputSource::seek(int64_t offset) {
    if (stream) std::fseek(stream, static_cast<long>(offset), SEEK_SET);
}

void InputSource::skip(int64_t bytes) {
    if (stream) std::fseek(stream, static_cast<long>(bytes), SEEK_CUR);
}

// 0 when there is no stream.
int64_t InputSource::tell() const { return stream ? std::ftell(stream) : 0; }

ByteOrderScope::ByteOrderScope(DecodeState& state) : input_(state.input), saved_(input_.order) {}

// Delegating first saves the current order, so the destructor restores it, not the new one.
ByteOrderScope::ByteOrderScope(DecodeState& state, uint16_t order) : ByteOrderScope(state) {
    input_.order = order;
}

ByteOrderScope::~ByteOrderScope() { input_.order = saved_; }

unsigned buffer_u16(DecodeState& state, const uint8_t* b) {
    // No bounds check: the caller must supply at least two bytes here and four below.
    if (file_is_little(state)) return b[0] | b[1] << 8;
    return b[0] << 8 | b[1];
}

unsigned buffer_u32(DecodeState& state, const uint8_t* b) {
    if (file_is_little(state))
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24;
    return static_cast<unsigned>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

size_t read_input(DecodeState& state, void* destination, size_t bytes) {
    EndCheck check(state);
    return check.input().read(destination, bytes);
}

size_t read_input_ahead(DecodeState& state, void* destination, size_t bytes) {
    // No EndCheck, so a short fill reports no damage, though reads_at_end still grows.
    return state.input.read(destination, bytes);
}

unsigned read_u16(DecodeState& state) {
    EndCheck check(state);
    return check.input().u16();
}

unsigned read_u32(DecodeState& state) {
    EndCheck check(state);
    return check.input().u32();
}

unsigned read_tiff_int(DecodeState& state, int type) {
    // TIFF type 3 is SHORT; every other type is read as 32 bits.
    return type == 3 ? read_u16(state) : read_u32(state);
}

float int_bits_to_float(unsigned word) { return std::bit_cast<float>(static_cast<uint32_t>(word)); }

double read_tiff_real(DecodeState& state, int type) {
    switch (type) {
        case 3: return read_u16(state);
        case 4: return read_u32(state);
        case 5: {
            double numerator = read_u32(state);
            // Double division: a zero denominator gives infinity or NaN, never a trap.
            return numerator / read_u32(state);
        }
        case 8: return static_cast<int16_t>(read_u16(state));
        case 9: return static_cast<int32_t>(read_u32(state));
        case 10: {
            double numerator = static_cast<int32_t>(read_u32(state));
            return numerator / static_cast<int32_t>(read_u32(state));
        }
        case 11: return int_bits_to_float(read_u32(state));
        case 12: {
            uint8_t b[8];
            // Bytes the file lacks stay 0xFF.
            std::memset(b, 0xff, sizeof b);
            read_input(state, b, 8);
            bool host_is_little = std::endian::native == std::endian::little;
            if (file_is_little(state) != host_is_little)
                for (int i = 0; i < 4; i++) std::swap(b[i], b[7 - i]);
            double value;
            std::memcpy(&value, b, sizeof value);
            return value;
        }
        // The mask turns an EOF of -1 into 255.
        default: return static_cast<unsigned>(read_byte(state) & 0xff);
    }
}

void read_u16_array(DecodeState& state, uint16_t* destination, size_t count) {
    // The destination must hold `count` values.
    size_t got = read_input(state, destination, count * 2);
    if (got < count * 2) {
        // Reports before zeroing the tail.
        report_data_error(state);
        // Samples past the end read as 0 rather than whatever the buffer held.
        std::memset(reinterpret_cast<uint8_t*>(destination) + got, 0, count * 2 - got);
    }
    bool host_is_little = std::endian::native == std::endian::little;
    // Swaps each value in place when file and host orders differ.
    if (file_is_little(state) != host_is_little)
        for (size_t i = 0; i < count; i++)
            destination[i] = static_cast<uint16_t>(destination[i] << 8 | destination[i] >> 8);
}

// These go straight to the stream, past any active BufferedReader, and leave reads_at_end
// unchanged.
void seek_input(DecodeState& state, int64_t offset) { state.input.seek(offset); }

void skip_input(DecodeState& state, int64_t bytes) { state.input.skip(bytes); }

int64_t tell_input(DecodeState& state) { return state.input.tell(); }

int read_byte(DecodeState& state) {
    EndCheck check(state);
    return check.input().byte();
}

InputScope::InputScope(DecodeState& state, std::FILE* stream, int64_t size)
    : input_(state.input), stream_(stream), saved_stream_(input_.stream), saved_size_(input_.size) {
    // A null stream leaves the input untouched, and the destructor then does nothing either.
    if (!stream_) return;
    input_.stream = stream_;
    input_.size = size;
}

InputScope::~InputScope() {
    if (!stream_) return;
    // The scope owns the stream, so it is closed before the previous one comes back.
    std::fclose(stream_);
    input_.stream = saved_stream_;
    input_.size = saved_size_;
}

}  // namespace pelraw
