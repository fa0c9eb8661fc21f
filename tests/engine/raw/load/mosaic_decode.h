// One loader run over hand-made bytes, with the state identification would leave for a plain
// mosaic, in document mode so that each site keeps exactly the sample the loader stored.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/raw/decode.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

namespace pelmora_test {

inline void identify_mosaic(pelraw::Loader loader, int raw_width, int raw_height, int width,
                            int height) {
    reset_engine();
    auto& st = state;
    st.raw_width = static_cast<uint16_t>(raw_width);
    st.raw_height = static_cast<uint16_t>(raw_height);
    st.image_width = st.buffer_width = static_cast<uint16_t>(width);
    st.image_height = st.buffer_height = static_cast<uint16_t>(height);
    st.load_routine = loader;
    st.raw_image_count = 1;
    st.input.order = 0x4949;
    st.cfa_pattern = 0xb4b4b4b4;  // greens split, as identification leaves them
    st.white_level = 0xFFFF;
    for (int i = 0; i < 0x10000; i++) st.tone_curve[i] = static_cast<uint16_t>(i);
    std::strcpy(st.camera_make, "Maker");
    st.raw_document_mode = 2;
    st.rotate_diagonal_sensor = 0;
}

// Every site's sample, row by row; a site the loader never wrote reads 0.
inline std::vector<unsigned> decoded_sites(const Bytes& bytes) {
    EngineInput input(bytes);
    testing::internal::CaptureStderr();
    const bool decoded = pelraw::decode_image(state);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(decoded);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(state.data_error, 0);
    std::vector<unsigned> sites;
    if (!decoded) return sites;
    const size_t count = static_cast<size_t>(state.image_height) * state.image_width;
    for (size_t i = 0; i < count; i++) sites.push_back(state.image_buffer[i][0]);
    return sites;
}

}  // namespace pelmora_test
