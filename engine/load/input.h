// Byte-order aware readers of the open input and the two error reporters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/fatal.h"

namespace pelraw {

constexpr uint16_t kLittleEndian = 0x4949;  // "II"
constexpr uint16_t kBigEndian = 0x4D4D;     // "MM"

// Returns when `pointer` is set; otherwise reports "<input>: Out of memory in <where>"
// and unwinds with code 1.
void fail_out_of_memory(const void* pointer, const char* where);

// Reports the first data problem of the input (end of file or corrupt data); never unwinds.
void report_data_error();

unsigned buffer_u16(const uint8_t* bytes);
unsigned buffer_u32(const uint8_t* bytes);
unsigned read_u16();
unsigned read_u32();
unsigned read_tiff_int(int type);
float int_bits_to_float(unsigned word);
double read_tiff_real(int type);
void read_u16_array(uint16_t* destination, size_t count);

// Thin wrappers over the input stream, so that every reader positions the same way.
void seek_input(int64_t offset);
void skip_input(int64_t bytes);
int64_t tell_input();
int read_byte();  // EOF (-1) at end of file
size_t read_input(void* destination, size_t bytes);

// Makes another stream the input for a while: a deciphered block in memory, a companion file.
// Reads and every bounds check see that stream and its own size; the previous input and its
// size come back on any exit. The scope closes `stream`; a null stream changes nothing.
class InputScope {
public:
    InputScope(std::FILE* stream, int64_t size);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
    bool ok() const { return stream_ != nullptr; }

private:
    std::FILE* stream_;
    std::FILE* saved_file_;
    int64_t saved_size_;
};

}  // namespace pelraw
