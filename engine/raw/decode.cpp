/*
 * Runs one raw input from its samples to an output, with every step reading and changing one
 * shared DecodeState, so the order of calls matters. load_samples picks the loader, takes the
 * embedded matrix, sizes the buffers and reads the samples. decode_image then prepares the mosaic,
 * demosaics, filters and converts to RGB. decode_input either runs that pipeline or seeks to the
 * thumbnail, and then writes the result. OpenedFile binds a stream to the state for one scope, and
 * decode_file_with joins opening, identifying, the size checks and decoding, turning a FatalError
 * into a false result.
 */
#include "engine/raw/decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/raw/registry/registry.h"
#include "engine/base/fatal.h"
#include "engine/raw/colour/rendering.h"
#include "engine/raw/foveon/foveon.h"
#include "engine/raw/io/claims.h"
#include "engine/image/picture.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/picture_output.h"
#include "engine/raw/prepare.h"
#include "engine/raw/preview_rendering.h"
#include "engine/raw/state/state.h"
#include "engine/raw/io/input.h"
#include "engine/raw/process/demosaic.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/write_output.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

void allocate_buffers(DecodeState& state) {
    state.image_buffer = allocate_zeroed<Pixel>(state, buffer_pixel_count(state), "main()");
    // A vendor block longer than the file is a crafted length, refused like a failed allocation.
    if (state.meta_length > static_cast<uint64_t>(state.input.size))
        fail_out_of_memory(state, nullptr, "main()");
    // A zero length allocates nothing and leaves meta_buffer as it was.
    if (state.meta_length)
        state.meta_buffer = allocate_zeroed<uint8_t>(state, state.meta_length, "main()");
}

bool load_samples(DecodeState& state) {
    LoadFunction load = load_function(state.load_routine);
    if (!load) {  // every named loader is built: only "none" has no function
        err_printf("Cannot decode file %s\n", state.input_name);
        return false;
    }
    // The embedded matrix replaces camera_to_rgb only when its first entry exceeds 0.25; otherwise
    // the current matrix and keep_camera_colours stay as they are.
    if (state.use_embedded_matrix && state.embedded_matrix[0][0] > 0.25f) {
        std::memcpy(state.camera_to_rgb, state.embedded_matrix, sizeof state.camera_to_rgb);
        state.keep_camera_colours = 0;
    }
    allocate_buffers(state);
    if (state.report_progress)
        err_printf("Loading %s %s image from %s ...\n", state.camera_make, state.camera_model,
                   state.input_name);
    // A selected image past the count is only reported; loading still goes on with it.
    if (state.selected_image >= state.raw_image_count)
        err_printf("%s: \"-s %d\" requests a nonexistent image!\n", state.input_name,
                   static_cast<int>(state.selected_image));
    // The loader reads from the current position, so the seek to data_offset must come first;
    // LoadingScope lasts exactly as long as load runs.
    seek_input(state, state.data_offset);
    LoadingScope loading(state);
    load(state);
    return true;
}

// Folds the fourth channel into green and sets color_count to 3, so later steps see three colours.
// For example, 1000 and 1003 give (2003 >> 1) = 1001; the sum is taken in int, so it cannot
// overflow.
void merge_greens(DecodeState& state) {
    state.color_count = 3;
    const size_t pixels = buffer_pixel_count(state);
    for (size_t i = 0; i < pixels; i++)
        state.image_buffer[i][1] =
            static_cast<uint16_t>((state.image_buffer[i][1] + state.image_buffer[i][3]) >> 1);
}

// The steps before demosaicing; demosaicing works out its own interpolation quality.
void prepare_mosaic(DecodeState& state) {
    // User black and white levels replace the identified ones only after dead pixels and any dark
    // frame are handled, and before scaling. A user black of 0 counts as an override, but a user
    // white must be above 0.
    if (state.zero_sites_bad) repair_zero_sites(state);
    fix_dead_pixels(state, state.dead_pixel_list);
    if (state.dark_frame_file) subtract(state, state.dark_frame_file);
    if (state.user_black_level >= 0)
        state.black_level = static_cast<uint32_t>(state.user_black_level);
    if (state.user_white_level > 0)
        state.white_level = static_cast<uint32_t>(state.user_white_level);
    // Foveon data is interpolated only in document mode 0 and is never scaled; other sensors are
    // scaled in modes 0 and 1.
    if (state.foveon_sensor && state.raw_document_mode == 0) foveon_interpolate(state);
    if (!state.foveon_sensor && state.raw_document_mode < 2) scale_colors(state);
    unshrink(state);
}

}  // namespace

// 0xFF 0xD8 opens a JPEG. The result is true only for a named make that is not a JPEG and that has
// either no raw image or no load function.
bool is_undecodable_camera_file(const DecodeState& state) {
    const bool jpeg = state.head[0] == 0xFF && state.head[1] == 0xD8;
    const bool decodable = state.raw_image_count && load_function(state.load_routine);
    return state.camera_make[0] && !jpeg && !decodable;
}

std::string cannot_decode_text(const DecodeState& state) {
    std::string text = "cannot decode";
    return state.undecodable[0] ? text + ": " + state.undecodable : text;
}

void say_cannot_decode(const DecodeState& state) {
    const char* colon = state.undecodable[0] ? ": " : "";
    err_printf("Cannot decode file %s%s%s\n", state.input_name, colon, state.undecodable);
}

namespace {

// The colours a file states outrank the camera's preview, which outranks any matrix of ours.
void prefer_camera_rendering(DecodeState& state) {
    const RenderingSource source = state.rendering_source;
    // Colours kept unchanged or taken from a file matrix stay as they are; any other source yields
    // to the preview, but only when render_from_preview succeeds.
    if (source == RenderingSource::unchanged || source == RenderingSource::file_matrix) return;
    if (render_from_preview(state)) state.rendering_source = RenderingSource::preview;
}

}  // namespace

// Highlight mode 2 blends clipped highlights, modes above 2 rebuild them, and lower modes do
// neither. fuji_rotate runs before the rendering is chosen, while stretch waits until after RGB
// conversion.
bool decode_image(DecodeState& state) {
    if (!load_samples(state)) return false;
    choose_rendering_balance(state);
    prepare_mosaic(state);
    interpolate_colours(state);
    if (state.average_greens) merge_greens(state);
    if (!state.foveon_sensor && state.color_count == 3) median_chroma_filter(state);
    if (!state.foveon_sensor && state.highlight_mode == 2) blend_clipped_highlights(state);
    if (!state.foveon_sensor && state.highlight_mode > 2) recover_highlights(state);
    if (state.rotate_diagonal_sensor) fuji_rotate(state);
    choose_rendering(state);
    prefer_camera_rendering(state);
    convert_to_rgb(state);
    if (state.rotate_diagonal_sensor) stretch(state);
    return true;
}

DecodeOutcome decode_input(DecodeState& state, const OutputTarget& target, const char* name) {
    // Only the default writer runs the decode; any other writer gets the input positioned at
    // thumb_offset.
    if (state.write_routine == Writer::write_ppm_tiff) {
        if (!decode_image(state)) return DecodeOutcome::failed;
    } else {
        if (!write_function(state.write_routine)) {  // only "none" has no function
            err_printf("%s has no thumbnail.\n", name);
            return DecodeOutcome::failed;
        }
        seek_input(state, state.thumb_offset);
    }
    return write_output(state, target, name) ? DecodeOutcome::written : DecodeOutcome::failed;
}

// The earlier input's state is reset before the new name and stream are set. A failed fopen leaves
// stream_ null with errno set, which makes ok() false.
OpenedFile::OpenedFile(DecodeState& state, const char* path) : state_(state) {
    reset_input_state(state);
    state.input_name = path;
    stream_ = std::fopen(path, "rb");
    state.input.stream = stream_;
}

// The state stops pointing at the stream before the buffers are freed and the file is closed.
OpenedFile::~OpenedFile() {
    state_.input.stream = nullptr;
    release_input_buffers(state_);
    if (stream_) std::fclose(stream_);
}

namespace {

// Opens, identifies and decodes `path` as decode_file says, then has `output` take the
// decoded image; true when it did and the data was whole.
template <typename Output>
bool decode_file_with(DecodeState& state, const char* path, Output output) {
    OpenedFile input(state, path);
    if (!input.ok()) {
        err_printf("%s: %s\n", path, std::strerror(errno));
        return false;
    }
    bool written = false;
    try {
        identify_camera(state);
        settle_orientation(state);
        round_sides_for_loader(state, false);
        // Any thumbnail writer chosen during identification is replaced, so only the full image is
        // produced here.
        state.write_routine = Writer::write_ppm_tiff;
        // The conditions short-circuit, so output runs only after a successful decode. A
        // data_error turns even a finished output into false, and a FatalError leaves written
        // false while input still closes the file.
        if (state.raw_image_count && size_buffers(state, false) && data_backs_the_claim(state) &&
            decode_image(state))
            written = output() && !state.data_error;
    } catch (const FatalError&) {
        // Out of memory and decoder overflow end the input, as they do in the entry.
    }
    return written;
}

}  // namespace

bool decode_file(DecodeState& state, const char* path, std::FILE* out) {
    // write_ppm_tiff returns no status, so only a data error can fail this path.
    return decode_file_with(state, path, [&] {
        write_ppm_tiff(state, out);
        return true;
    });
}

bool decode_file(DecodeState& state, const char* path, Picture& picture) {
    const bool made = decode_file_with(state, path, [&] { return write_picture(state, picture); });
    // Releasing on failure leaves the picture empty even if write_picture filled part of it.
    if (!made) release_picture(&picture);
    return made;
}

}  // namespace pelraw
