/*
 * Reads the current input stream kept in the shared state (state.input_file) and decodes
 * multi-byte values in the order set by state.byte_order. It also reports the two failures loaders
 * meet: out of memory, which unwinds, and a data error, which is printed once and latched in
 * state.data_error. The fixed-width readers prefill their buffers with 0xFF, so a short read
 * yields all-ones values instead of indeterminate bytes. InputScope swaps the input stream and
 * size in state for its lifetime and puts the previous ones back when destroyed.
 */
#include "engine/load/input.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/load/buffered_reader.h"
#include "engine/messages.h"
#include "engine/state.h"

namespace pelraw {

void fail_out_of_memory(const void* pointer, const char* where) {
    if (pointer) return;
    err_printf("%s: Out of memory in %s\n", state.input_name, where);
    unwind_to_failure_point(kOutOfMemory);
}

void report_data_error() {
    // Only the first data error is printed; once state.data_error is set, later calls print
    // nothing.
    if (state.data_error) return;
    err_printf("%s: ", state.input_name);
    // A loader reading ahead knows where its data really stands.
    const BufferedReader* reader = BufferedReader::active();
    // An active BufferedReader decides end of file; otherwise the stream's EOF flag does. With
    // neither, the position branch runs and reports 0.
    if (reader ? reader->at_end() : state.input_file && std::feof(state.input_file)) {
        err_printf("Unexpected end of file\n");
    } else {
        // The position is reported as the sign-extended 32-bit offset.
        long long position = reader             ? static_cast<int32_t>(reader->tell())
                             : state.input_file ? static_cast<int32_t>(std::ftell(state.input_file))
                                                : 0;
        err_printf("Corrupt data near 0x%llx\n", position);
    }
    state.data_error = 1;
}

unsigned buffer_u16(const uint8_t* b) {
    // In little-endian order the first byte is the low one: bytes 0x34 0x12 give 0x1234 under "II"
    // and 0x3412 under "MM".
    if (state.byte_order == kLittleEndian) return b[0] | b[1] << 8;
    return b[0] << 8 | b[1];
}

unsigned buffer_u32(const uint8_t* b) {
    if (state.byte_order == kLittleEndian)
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24;
    return static_cast<unsigned>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

size_t read_input(void* destination, size_t bytes) {
    if (!state.input_file) return 0;
    return std::fread(destination, 1, bytes, state.input_file);
}

unsigned read_u16() {
    // read_input's count is not checked here, so a short read returns 0xFFFF and reports nothing.
    uint8_t b[2] = {0xff, 0xff};
    read_input(b, 2);
    return buffer_u16(b);
}

unsigned read_u32() {
    uint8_t b[4] = {0xff, 0xff, 0xff, 0xff};
    read_input(b, 4);
    return buffer_u32(b);
}

// TIFF type 3 is SHORT; every other type is read as 32 bits.
unsigned read_tiff_int(int type) { return type == 3 ? read_u16() : read_u32(); }

float int_bits_to_float(unsigned word) { return std::bit_cast<float>(static_cast<uint32_t>(word)); }

double read_tiff_real(int type) {
    switch (type) {
        case 3: return read_u16();
        case 4: return read_u32();
        case 5: {
            // The division is done in double, so a zero denominator gives infinity or NaN instead
            // of trapping.
            double numerator = read_u32();
            return numerator / read_u32();
        }
        case 8: return static_cast<int16_t>(read_u16());
        case 9: return static_cast<int32_t>(read_u32());
        case 10: {
            double numerator = static_cast<int32_t>(read_u32());
            return numerator / static_cast<int32_t>(read_u32());
        }
        case 11: return int_bits_to_float(read_u32());
        case 12: {
            uint8_t b[8];
            std::memset(b, 0xff, sizeof b);
            read_input(b, 8);
            bool file_is_little = state.byte_order == kLittleEndian;
            bool host_is_little = std::endian::native == std::endian::little;
            // The eight bytes are reversed only when file and host byte orders differ, and are
            // then reinterpreted as a double.
            if (file_is_little != host_is_little)
                for (int i = 0; i < 4; i++) std::swap(b[i], b[7 - i]);
            double value;
            std::memcpy(&value, b, sizeof value);
            return value;
        }
        // Any other type reads a single byte; at end of file read_byte's -1 masks to 255.
        default: return static_cast<unsigned>(read_byte() & 0xff);
    }
}

void read_u16_array(uint16_t* destination, size_t count) {
    size_t got = read_input(destination, count * 2);
    // On a short read only the missing tail is zeroed, including half of a split sample, and the
    // error is reported.
    if (got < count * 2) {
        report_data_error();
        // Samples past the end read as 0 rather than whatever the buffer held.
        std::memset(reinterpret_cast<uint8_t*>(destination) + got, 0, count * 2 - got);
    }
    bool file_is_little = state.byte_order == kLittleEndian;
    bool host_is_little = std::endian::native == std::endian::little;
    // The swap runs after the zero fill, and zeroed samples stay zero.
    if (file_is_little != host_is_little)
        for (size_t i = 0; i < count; i++)
            destination[i] = static_cast<uint16_t>(destination[i] << 8 | destination[i] >> 8);
}

void seek_input(int64_t offset) {
    // With no input open, seeking, skipping and telling do nothing.
    if (state.input_file) std::fseek(state.input_file, static_cast<long>(offset), SEEK_SET);
}

void skip_input(int64_t bytes) {
    if (state.input_file) std::fseek(state.input_file, static_cast<long>(bytes), SEEK_CUR);
}

int64_t tell_input() { return state.input_file ? std::ftell(state.input_file) : 0; }

InputScope::InputScope(std::FILE* stream, int64_t size)
    : stream_(stream), saved_file_(state.input_file), saved_size_(state.file_size) {
    // A null stream leaves state untouched, and the destructor then does nothing; ok() reports
    // this case.
    if (!stream_) return;
    state.input_file = stream_;
    state.file_size = size;
}

InputScope::~InputScope() {
    if (!stream_) return;
    // The scope owns the stream, so it closes it before restoring the saved input and size.
    std::fclose(stream_);
    state.input_file = saved_file_;
    state.file_size = saved_size_;
}

// read_byte also returns EOF when no input is open.
int read_byte() { return state.input_file ? std::fgetc(state.input_file) : EOF; }

}  // namespace pelraw
