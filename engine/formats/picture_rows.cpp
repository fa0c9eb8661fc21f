/*
 * PictureRows turns decoded rows into the rows an RgbRows sink takes. start picks the sink's
 * format and unit from the channel count and depth, and makes a row buffer when a conversion is
 * needed; put then either passes RGB straight through or widens grey and composites alpha into
 * that buffer. start must come before any put. file_head and first_of are small helpers for the
 * decoders.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/formats/decoders.h"

namespace pelraw {

bool PictureRows::start(RgbRows& sink, int width, int height, int channels, int bits,
                        std::string& error) {
    sink_ = &sink;
    width_ = width;
    channels_ = channels;
    bits_ = bits;
    const bool alpha = channels == 2 || channels == 4;
    deep_ = bits == 16 || alpha;
    // The unit is 1 for plain 8-bit rows, 255 for 8-bit alpha (whose composite tops out at 255 x
    // 255 = 65025), and 257 for 16-bit samples.
    const int unit = !deep_ ? 1 : alpha && bits == 8 ? 255 : 257;
    if (!sink.start(width, height, deep_ ? kFormatRgb16 : kFormatRgb, unit)) {
        error =
            "cannot hold a " + std::to_string(width) + " x " + std::to_string(height) + " picture";
        return false;
    }
    // Three-channel rows go to the sink untouched, so only other layouts need this buffer, at 6
    // bytes a pixel when deep.
    if (channels != 3) row_.resize(size_t(width) * 3 * (deep_ ? 2 : 1));
    return true;
}

namespace {

// A colour sample over white: at 255 x 255 steps for 8-bit samples (exact), rounded to 16 bits
// for 16-bit ones.
uint16_t over_white_8(unsigned colour, unsigned alpha) {
    // Colour 100 at alpha 255 gives 25500; at alpha 0 it gives 65025, which is white.
    return static_cast<uint16_t>(colour * alpha + 255 * (255 - alpha));
}
uint16_t over_white_16(uint64_t colour, uint64_t alpha) {
    // Adding 32767 before dividing rounds to the nearest step.
    return static_cast<uint16_t>((colour * alpha + 65535 * (65535 - alpha) + 32767) / 65535);
}

template <typename Sample>
void put_row(const Sample* in, int width, int channels, bool deep, uint8_t* out) {
    const bool alpha = channels == 2 || channels == 4;
    const int colours = channels >= 3 ? 3 : 1;
    auto* out16 = reinterpret_cast<uint16_t*>(out);
    for (int x = 0; x < width; x++, in += channels) {
        for (int c = 0; c < 3; c++) {
            // Grey repeats its one sample in all three outputs.
            const unsigned value = in[colours == 3 ? c : 0];
            if (!deep) {
                out[3 * x + c] = static_cast<uint8_t>(value);
            } else if (!alpha) {
                out16[3 * x + c] = static_cast<uint16_t>(value);
            } else if constexpr (sizeof(Sample) == 1) {
                out16[3 * x + c] = over_white_8(value, in[channels - 1]);
            } else {
                out16[3 * x + c] = over_white_16(value, in[channels - 1]);
            }
        }
    }
}

}  // namespace

void PictureRows::put(const void* samples) {
    // RGB without alpha is already what the sink takes, at either depth.
    if (channels_ == 3) return sink_->add_row(static_cast<const uint8_t*>(samples));
    // The stored sample width follows the source depth, not the output depth.
    if (bits_ == 16)
        put_row(static_cast<const uint16_t*>(samples), width_, channels_, deep_, row_.data());
    else
        put_row(static_cast<const uint8_t*>(samples), width_, channels_, deep_, row_.data());
    sink_->add_row(row_.data());
}

std::vector<uint8_t> file_head(const char* path, size_t size) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path, "rb"), std::fclose);
    std::vector<uint8_t> head(size);
    // Zero bytes come back when the file does not open.
    head.resize(file ? std::fread(head.data(), 1, size, file.get()) : 0);
    return head;
}

std::string first_of(const char* what, int count) {
    return std::string(what) + " 1 of " + std::to_string(count);
}

}  // namespace pelraw
