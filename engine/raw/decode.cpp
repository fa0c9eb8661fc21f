#include "engine/raw/registry/registry.h"
#include "engine/raw/decode.h"

#include <cstdio>
#include <cstring>

#include "engine/raw/foveon/foveon.h"
#include "engine/raw/io/input.h"
#include "engine/raw/process/demosaic.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/write_output.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

void allocate_buffers() {
    state.image_buffer = allocate_zeroed<Pixel>(buffer_pixel_count(), "main()");
    // A vendor block longer than the file is a crafted length, refused like a failed allocation.
    if (state.meta_length > static_cast<uint64_t>(state.input.size))
        fail_out_of_memory(nullptr, "main()");
    if (state.meta_length)
        state.meta_buffer = allocate_zeroed<uint8_t>(state.meta_length, "main()");
}

bool load_samples() {
    LoadFunction load = load_function(state.load_routine);
    if (!load) {  // every named loader is built: only "none" has no function
        err_printf("Cannot decode file %s\n", state.input_name);
        return false;
    }
    if (state.use_embedded_matrix && state.embedded_matrix[0][0] > 0.25f) {
        std::memcpy(state.camera_to_rgb, state.embedded_matrix, sizeof state.camera_to_rgb);
        state.keep_camera_colours = 0;
    }
    allocate_buffers();
    if (state.report_progress)
        err_printf("Loading %s %s image from %s ...\n", state.camera_make, state.camera_model,
                   state.input_name);
    if (state.selected_image >= state.raw_image_count)
        err_printf("%s: \"-s %d\" requests a nonexistent image!\n", state.input_name,
                   static_cast<int>(state.selected_image));
    seek_input(state.data_offset);
    load();
    return true;
}

void merge_greens() {
    state.color_count = 3;
    const size_t pixels = buffer_pixel_count();
    for (size_t i = 0; i < pixels; i++)
        state.image_buffer[i][1] =
            static_cast<uint16_t>((state.image_buffer[i][1] + state.image_buffer[i][3]) >> 1);
}

// The steps before demosaicing; demosaicing works out its own interpolation quality.
void prepare_mosaic() {
    if (state.zero_sites_bad) repair_zero_sites();
    fix_dead_pixels(state.call.dead_pixel_list);
    if (state.call.dark_frame_file) subtract(state.call.dark_frame_file);
    if (state.call.user_black_level >= 0)
        state.black_level = static_cast<uint32_t>(state.call.user_black_level);
    if (state.call.user_white_level > 0)
        state.white_level = static_cast<uint32_t>(state.call.user_white_level);
    if (state.foveon_sensor && state.raw_document_mode == 0) foveon_interpolate();
    if (!state.foveon_sensor && state.raw_document_mode < 2) scale_colors();
    unshrink();
}

}  // namespace

bool decode_image() {
    if (!load_samples()) return false;
    prepare_mosaic();
    interpolate_colours();
    if (state.average_greens) merge_greens();
    if (!state.foveon_sensor && state.color_count == 3) median_chroma_filter();
    if (!state.foveon_sensor && state.highlight_mode == 2) blend_clipped_highlights();
    if (!state.foveon_sensor && state.highlight_mode > 2) recover_highlights();
    if (state.call.rotate_diagonal_sensor) fuji_rotate();
    convert_to_rgb();
    if (state.call.rotate_diagonal_sensor) stretch();
    return true;
}

DecodeOutcome decode_input(const char* name) {
    if (state.write_routine == Writer::write_ppm_tiff) {
        if (!decode_image()) return DecodeOutcome::failed;
    } else {
        if (!write_function(state.write_routine)) {  // only "none" has no function
            err_printf("%s has no thumbnail.\n", name);
            return DecodeOutcome::failed;
        }
        seek_input(state.thumb_offset);
    }
    return write_output(name) ? DecodeOutcome::written : DecodeOutcome::failed;
}

}  // namespace pelraw
