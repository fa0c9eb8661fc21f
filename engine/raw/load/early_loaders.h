// Loaders of formats that carry their own corrections or reconstruction steps: Phase One,
// the Hasselblad lossless-JPEG variant, the PowerShot 600, the QuickTake 100 and SMaL.
#pragma once

#include <cstdint>

namespace pelraw {

struct DecodeState;

// phase_one.cpp
// MSB-first bits from 32-bit words in the current byte order. A loader owns its reader, so
// that two decodes at once never share a bit position.
class WordBitReader {
public:
    // n = -1 restarts, n = 0 reads nothing. At most 32 bits at a time.
    unsigned read(DecodeState& state, int n);

private:
    uint64_t buffer_ = 0;
    int count_ = 0;
};
void phase_one_load_raw(DecodeState& state);
void phase_one_load_raw_c(DecodeState& state);
void hasselblad_ljpeg_load_raw(DecodeState& state);

// phase_one_correct.cpp
// Defects, flat fields and the response curves from the maker data; nothing at half size.
void phase_one_correct(DecodeState& state);
// One flat-field table at the current input position: nc planes of a gain and its row step.
void phase_one_flat_field(DecodeState& state, int is_float, int nc);

// powershot600.cpp
void powershot600_load_raw(DecodeState& state);
void powershot600_fixed_balance(DecodeState& state, int temperature);
// 0: the pair fits the expected colour; 1: ratio[0] was pulled towards it; 2: unusable.
int powershot600_colour_check(DecodeState& state, int ratio[2], int margin);
void powershot600_auto_balance(DecodeState& state);
void powershot600_colour_matrix(DecodeState& state);

// quicktake.cpp
void quicktake_load_raw(DecodeState& state);

// smal.cpp
void smal_segment_load_raw(DecodeState& state);

}  // namespace pelraw
