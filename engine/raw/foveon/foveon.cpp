// The three-layer loader and preview writer: per row, three predictors summed from
// differences that are either prefix-coded or packed three to a 32-bit word.
#include <cstdlib>
#include <cstring>

#include "engine/raw/io/bits.h"
#include "engine/raw/foveon/foveon.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Entries in the raw difference table and code table; the 0x3FF mask of the fixed coding reaches
// every one of them.
constexpr int kRawCodes = 1024;
constexpr int kThumbCodes = 256;
// A code word holds its length in bits 27 to 31 and its code bits below; prefixes grow to at most
// length 27.
constexpr int kMaxCodeLength = 26;
constexpr uint32_t kCodeMask = 0x3FFFFFF;
constexpr int kPaddedModelsBelow = 14;  // older models pad a row that ends on a word boundary

// Appends one bit per level at the low end, so the first bit read is the code's top bit. From root
// 0, length 2 gives 0x10000000 to 0x10000003; a table word 0x10000001 at index 5 makes the path 0,
// 1 a leaf returning 5.
void build_code_node(DecodeState& state, DecoderNode* node, const std::vector<uint32_t>& table,
                     uint32_t code) {
    // The root word 0 is never looked up, so the root always gets children.
    if (code)
        for (size_t i = 0; i < table.size(); i++)
            if (table[i] == code) {
                node->leaf = static_cast<int>(i);
                return;
            }
    const uint32_t length = code >> 27;
    // A prefix that matches no table word by this length gets no children, so decode stops on it.
    if (length > kMaxCodeLength) return;
    const uint32_t child = (length + 1) << 27 | (code & kCodeMask) << 1;
    node->child[0] = take_decoder_node(state);
    build_code_node(state, node->child[0], table, child);
    node->child[1] = take_decoder_node(state);
    build_code_node(state, node->child[1], table, child + 1);
}

// Bits are taken from bit 31 down to 0 of each big-endian word; a row starts on a new word.
class RowBits {
public:
    // 0 after a row means its last bit was bit 0, so the row ended exactly on a word boundary.
    int position() const { return position_; }
    // 0 rather than 31 makes the next decode load a fresh word, dropping any unread bits of the
    // old one.
    void start_row() { position_ = 0; }
    int decode(DecodeState& state, const DecoderNode* node) {
        while (node->child[0]) {
            position_ = (position_ - 1) & 31;
            if (position_ == 31) load_word(state);
            node = node->child[(buffer_ >> position_) & 1];
        }
        return node->leaf;
    }

private:
    void load_word(DecodeState& state) {
        uint8_t bytes[4] = {};
        // read_byte runs before the report so that it sees the end of the file; bytes never filled
        // keep their zero start.
        if (read_input(state, bytes, 4) < 4) {
            read_byte(state);
            report_data_error(state);
        }
        // Always assembled big-endian; read_step_word instead goes through buffer_u32.
        buffer_ = uint32_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    }

    int position_ = -1;
    uint32_t buffer_ = 0;
};

// A packed word of the fixed-step coding; the end of the data is reported.
uint32_t read_step_word(DecodeState& state) {
    uint8_t bytes[4] = {};
    if (read_input(state, bytes, 4) < 4) {
        read_byte(state);
        report_data_error(state);
    }
    return buffer_u32(state, bytes);
}

// The model number after the two letters of the model name ("SD9" is 9).
int model_number(DecodeState& state) {
    const char* model = state.camera_model;
    return std::strlen(model) > 2 ? std::atoi(model + 2) : 0;
}

// Each stored row is row_bytes long, but only its first thumb_width * 3 bytes are written, so
// trailing padding is read and dropped.
void write_raw_rows(DecodeState& state, std::FILE* out, uint32_t row_bytes) {
    const uint32_t wanted = state.thumb_width * 3u;
    if (row_bytes < wanted) return;
    // Checked before allocating, so a row length beyond the whole file is never allocated.
    if (static_cast<int64_t>(row_bytes) > state.input.size) {  // a stated row longer than the file
        report_data_error(state);
        return;
    }
    auto row = allocate_zeroed<uint8_t>(state, row_bytes, "foveon_thumb()");
    for (int r = 0; r < state.thumb_height; r++) {
        if (read_input(state, row.get(), row_bytes) < row_bytes) {
            read_byte(state);
            report_data_error(state);
        }
        std::fwrite(row.get(), 1, wanted, out);
    }
}

}  // namespace

void foveon_build_code_tree(DecodeState& state, int size) {
    std::vector<uint32_t> table(size);
    for (uint32_t& word : table) word = read_u32(state);
    reset_decoder_pool(state);
    build_code_node(state, take_decoder_node(state), table, 0);
}

// A nonzero first word means one packed word per pixel; zero means prefix codes whose table
// follows the 1024 signed differences.
void foveon_sample_load_raw(DecodeState& state) {
    const uint32_t fixed = read_u32(state);
    int16_t difference[kRawCodes];
    read_u16_array(state, reinterpret_cast<uint16_t*>(difference), kRawCodes);
    if (!fixed) foveon_build_code_tree(state, kRawCodes);
    const DecoderNode* root = decoder_pool_root(state);
    const bool padded_rows = !fixed && model_number(state) < kPaddedModelsBelow;
    const int width = state.image_width;
    RowBits bits;
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        // Sums restart on each row: differences 5 then -2 give values 5 then 3.
        int predictor[3] = {};
        if (row && bits.position() == 0 && padded_rows) read_u32(state);
        bits.start_row();
        Pixel* pixel = state.image_buffer.get() + static_cast<size_t>(row) * width;
        for (int col = 0; col < width; col++, pixel++) {
            if (fixed) {
                // Bits 0-9 feed channel 2, bits 10-19 channel 1 and bits 20-29 channel 0: word
                // 0x00300402 adds difference[2], difference[1] and difference[3] to channels 2, 1
                // and 0.
                const uint32_t word = read_step_word(state);
                for (int c = 0; c < 3; c++)
                    predictor[2 - c] += difference[(word >> (10 * c)) & 0x3FF];
            } else {
                for (int c = 0; c < 3; c++) predictor[c] += difference[bits.decode(state, root)];
            }
            for (int c = 0; c < 3; c++) {
                // Reported, yet still stored in its low 16 bits, so -1 becomes 0xFFFF.
                if (predictor[c] < -65536 || predictor[c] > 65535) report_data_error(state);
                (*pixel)[c] = static_cast<uint16_t>(predictor[c]);
            }
        }
    }
    // Values with bit 15 set, including wrapped negative sums, become 0; all four values of each
    // pixel are scanned.
    if (state.raw_document_mode) {
        const size_t values = size_t{state.image_height} * width * 4;
        uint16_t* value = state.image_buffer[0];
        for (size_t i = 0; i < values; i++)
            if (value[i] & 0x8000) value[i] = 0;
    }
    // Runs last because it seeks to the data block, moving the input away from the pixel data.
    foveon_camf_load(state);
}

void foveon_thumb(DecodeState& state, std::FILE* out) {
    const uint32_t row_bytes = read_u32(state);
    std::fprintf(out, "P6\n%d %d\n255\n", state.thumb_width, state.thumb_height);
    if (row_bytes) {
        write_raw_rows(state, out, row_bytes);
        return;
    }
    foveon_build_code_tree(state, kThumbCodes);
    const DecoderNode* root = decoder_pool_root(state);
    RowBits bits;
    for (int row = 0; row < state.thumb_height; row++) {
        int predictor[3] = {};
        // Here the padding word is skipped for every model.
        if (row && bits.position() == 0) read_u32(state);
        bits.start_row();
        for (int col = 0; col < state.thumb_width; col++)
            for (int c = 0; c < 3; c++) {
                // Kept modulo 65536, but only the low byte is written: 250 plus 10 writes 4.
                predictor[c] = (predictor[c] + bits.decode(state, root)) & 0xFFFF;
                std::fputc(predictor[c] & 0xFF, out);
            }
    }
}

}  // namespace pelraw
