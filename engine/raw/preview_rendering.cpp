/*
 * Fits the camera's own colour rendering from the JPEG preview stored in a raw file and installs
 * it on the decode state. render_from_preview checks the decode first. decode_preview then takes
 * the JPEG from the open input, reads it through an in-memory stream into a size-limited RGB
 * picture, and packs its rows. fit_camera_rendering compares those pixels with the demosaiced
 * camera data. On success the fitted matrix, scaled by the multipliers, becomes camera_to_rgb, and
 * for 8-bit output writer_curve turns the fitted curve into a 65536-entry lookup table.
 */
#include "engine/raw/preview_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/image/picture.h"
#include "engine/jpeg/io.h"
#include "engine/raw/colour/rendering_fit.h"
#include "engine/raw/preview.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// The fit works at 512 pixels on the long side: a larger preview is averaged down on decoding.
constexpr int kPreviewSide = 1024;

// Packed pixels: three bytes each, rows exactly width * 3 bytes with no stride padding.
struct PreviewPixels {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
};

// False when no JPEG preview is stated, when it is absent or cut short, when the memory stream
// cannot open, or when the read fails. `jpeg` is declared before `stream`, so the buffer fmemopen
// reads from outlives the stream.
bool decode_preview(DecodeState& state, PreviewPixels& out) {
    std::vector<uint8_t> jpeg;
    if (!states_a_jpeg_preview(state) || take_jpeg_preview(state, jpeg) != PreviewStatus::found)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(fmemopen(jpeg.data(), jpeg.size(), "rb"),
                                                           std::fclose);
    if (!stream) return false;
    Picture picture;
    // The reader calls this with the JPEG's size; it creates one RGB picture sized by
    // create_fitting_picture against kPreviewSide as the only destination, or reports
    // kReadCreateFailed.
    auto plan = [&](int width, int height, std::vector<Picture*>& destinations) {
        if (create_fitting_picture(&picture, kFormatRgb, width, height, kPreviewSide) < 0)
            return kReadCreateFailed;
        destinations.push_back(&picture);
        return 1;
    };
    // Success needs a result of at least 1 and an allocated first plane.
    const bool read =
        read_jpeg_resampled_from(stream.get(), state.input_name, kFormatRgb, plan, nullptr) >= 1 &&
        picture.plane[0];
    if (read) {
        out.width = picture.width, out.height = picture.height;
        // The picture's rows may be padded to stride[0], so each row is copied on its own. For
        // example, width 600 gives 1800 bytes per packed row.
        const size_t row = static_cast<size_t>(picture.width) * 3;
        out.rgb.resize(row * picture.height);
        for (int y = 0; y < picture.height; y++)
            std::copy_n(picture.plane[0] + static_cast<size_t>(y) * picture.stride[0], row,
                        out.rgb.data() + row * y);
    }
    // Released on both the success and failure paths.
    release_picture(&picture);
    return read;
}

// The fitted curve (linear 0..1 to display 0..1) as the 8-bit writer's table of 16-bit values.
std::vector<uint8_t> writer_curve(const CameraRendering& rendering) {
    // Index v is a 16-bit linear value mapped onto curve positions and interpolated linearly
    // between neighbours. v = 0 gives curve[0]. v = 0xFFFF gives at = kRenderingCurveSize - 1, low
    // clamped to kRenderingCurveSize - 2, and share 1, so exactly the last entry. The result is
    // clamped to 0..1 and rounded to 0..255.
    std::vector<uint8_t> table(0x10000);
    for (size_t v = 0; v < table.size(); v++) {
        const double at = v * double(kRenderingCurveSize - 1) / 0xFFFF;
        // The clamp keeps low + 1 inside the curve at the top end.
        const size_t low = std::min<size_t>(static_cast<size_t>(at), kRenderingCurveSize - 2);
        const double share = at - low;
        const double y = rendering.curve[low] * (1 - share) + rendering.curve[low + 1] * share;
        table[v] = static_cast<uint8_t>(std::lround(std::clamp(y, 0.0, 1.0) * 255));
    }
    return table;
}

}  // namespace

bool render_from_preview(DecodeState& state) {
    // Only three-colour decodes into output colour space 1 with an image buffer are fitted.
    if (state.color_count != 3 || state.output_colour_space != 1 || !state.image_buffer)
        return false;
    PreviewPixels preview;
    if (!decode_preview(state, preview)) return false;
    LinearRgbView camera;
    camera.samples = state.image_buffer[0];
    camera.width = state.image_width, camera.height = state.image_height;
    camera.channels = 4;
    camera.white_level = 0xFFFF;  // colour scaling brings the balanced white there
    camera.pixel_aspect = state.pixel_aspect_ratio;
    const FitResult fit = fit_camera_rendering(
        camera, {preview.rgb.data(), preview.width, preview.height}, state.white_guessed);
    if (!fit.rendering) {
        if (state.report_progress)
            err_printf("%s: its preview gives no colours: %s\n", state.input_name,
                       fit.reason.c_str());
        return false;
    }
    // With a guessed white the fit's multipliers balance the picture as it stands: the
    // matrix takes them in.
    const CameraRendering& rendering = *fit.rendering;
    // Each matrix column is multiplied by its channel multiplier. The fourth column is zeroed, so
    // a fourth channel adds nothing.
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 4; c++)
            state.camera_to_rgb[i][c] =
                c < 3 ? static_cast<float>(rendering.matrix[i][c] * rendering.multipliers[c]) : 0;
    state.keep_camera_colours = 0;
    // Other output depths leave fitted_tone_curve as it was.
    if (state.output_bits == 8) state.fitted_tone_curve = writer_curve(rendering);
    return true;
}

}  // namespace pelraw
