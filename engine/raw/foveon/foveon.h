// Three-layer sensor files: the camera data block (CAMF), the loader of layer differences,
// the preview writer and the colour interpolation that follows loading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace pelraw {

struct DecodeState;

// --- Camera data block (foveon_camf.cpp). Lookups read state.meta_buffer.

// Reads the block at meta_offset into meta_buffer and descrambles it.
void foveon_camf_load(DecodeState& state);
// False when a record's length is too short for its header or runs past the block's end.
bool foveon_camf_intact(DecodeState& state);
// The value text of parameter `name` in parameter block `block`; null when absent.
const char* foveon_camf_parameter(DecodeState& state, const char* block, const char* name);
// The elements of matrix `name` as 32-bit words and its three sizes (unused ones 1); null
// and the "matrix not found" message when it is absent or does not fit in the block.
std::unique_ptr<uint32_t[]> foveon_camf_matrix(DecodeState& state, uint32_t dimensions[3],
                                               const char* name);
// The first `count` elements of matrix `name` (fewer when it has fewer); 0 and destination
// unchanged when the matrix is missing.
int foveon_camf_fixed(DecodeState& state, int32_t* destination, int count, const char* name);
int foveon_camf_fixed(DecodeState& state, float* destination, int count, const char* name);

// --- Loader and preview (foveon.cpp)

// Reads `size` code words (length in the top 5 bits, code in the low 27) and builds their
// tree in a fresh decoder pool; leaf values are the words' indexes.
void foveon_build_code_tree(DecodeState& state, int size);
void foveon_sample_load_raw(DecodeState& state);
void foveon_thumb(DecodeState& state, std::FILE* out);

// --- Interpolation (foveon_curves.cpp, foveon_interpolate.cpp, foveon_smoothing.cpp)

// Curves: element 0 is the number of entries that follow.
using FoveonCurve = std::vector<uint16_t>;

FoveonCurve foveon_make_curve(double max, double mul, double filt);
void foveon_make_curve_set(FoveonCurve curves[3], const float dq[3], const float div[3],
                           float filt);
int foveon_curve_lookup(const FoveonCurve& curve, int i);
// Mean of one channel over columns range[0]..range[1] of a row, less the extremes.
float foveon_trimmed_mean(const int16_t* pixel_row, int channel, const int range[2],
                          float column_filter);

void foveon_interpolate(DecodeState& state);

// The stages of foveon_interpolate over state.image_buffer (image_width x image_height,
// channels 0 to 2 as signed 16-bit values), exposed for their tests.
using FoveonBlack = std::vector<float>;  // three values per row

// What the data block says about one picture.
struct FoveonCalibration {
    int dark_columns[2][2] = {};  // two column ranges [first, last] of shielded sites
    float ppm[3][3][3] = {};      // response polynomial: square, cross and cube terms
    int saturation[3] = {}, keep[4] = {}, active[4] = {};
    float chroma_dq[3] = {}, color_dq[3] = {};
    float column_filter = 0;
    float ddft[3][3][2] = {};  // dark drift: [1] at the top, [2] at the bottom
    float div[3] = {};         // white-balance neutral
    float trans[3][3] = {};
    FoveonCurve curve[8];
};

struct FoveonGain {
    std::vector<float> values;  // gain rows x gain columns x stride (three channels used)
    int rows = 0, columns = 0, stride = 0;
    float at(int row, int column, int c) const {
        return values[(static_cast<size_t>(row) * columns + column) * stride + c];
    }
};

FoveonBlack foveon_black_per_row(DecodeState& state, const FoveonCalibration& k);
void foveon_linearise(DecodeState& state, const FoveonCalibration& k, const FoveonBlack& black,
                      const FoveonGain& gain);

void foveon_smooth_black(FoveonBlack& black, const double total[3], int count);
void foveon_repair_defects(DecodeState& state, const uint32_t* entries, size_t count,
                           const int keep[4]);
void foveon_smooth_red(DecodeState& state);
void foveon_soften_highlights(DecodeState& state, int limit);
void foveon_smooth_noise(DecodeState& state, const FoveonCurve& curve6, const FoveonCurve& curve7);
void foveon_transform_colours(DecodeState& state, const FoveonCurve curves[3],
                              const float trans[3][3]);
void foveon_smooth_chroma(DecodeState& state, const FoveonCurve curves[3]);
void foveon_crop(DecodeState& state, const int active[4], const int keep[4]);

}  // namespace pelraw
