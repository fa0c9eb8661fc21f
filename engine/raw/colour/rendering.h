// Colours rendered as the camera would (-G, -X decode): from the colour matrices stored in
// the file, else from a matrix of the decoder's own, else from a generic sensor's matrix, so
// that no picture keeps its sensor's raw primaries.
#pragma once

namespace pelraw {

struct DecodeState;
struct DngColour;
enum class RenderingSource;

// What an outcome says about the source ("colour matrix from the file", ...); "" when the
// colours were not rendered.
const char* rendering_text(RenderingSource source);

// The camera recorded its white balance (as multipliers or a block of grey samples).
bool has_camera_balance(const DecodeState& state);

// Before colour scaling of a rendered decode, unless -a, -A or -r chose the balance: the
// file's as-shot balance, else the camera's daylight multipliers (those of the generic matrix
// for a camera the decoder knows none for). Never the automatic one.
void choose_rendering_balance(DecodeState& state);

// After demosaicing, before colour conversion, for a rendered decode: chooses the source and
// sets camera_to_rgb for the white-balanced picture. A source that cannot serve (a matrix
// that cannot be inverted) is said in a message and the next one is taken.
void choose_rendering(DecodeState& state);

// --- the DNG colour computations, for the rendering and its tests

// A typical colour-filter-array sensor's XYZ (D65) to camera matrix (rendering.cpp says how
// it was derived).
extern const double kGenericCameraFromXyz[3][3];

// Correlated colour temperature of a chromaticity (McCamy's cubic), kept within 1000..50000 K.
double correlated_temperature(double x, double y);
// The colour temperature of an EXIF light source (CalibrationIlluminant); 0 when unknown.
double illuminant_temperature(unsigned light_source);
// The weight of the first calibration at `temperature`, linear in inverse temperature
// between the two illuminants and held at the ends; 1 with one usable calibration.
double calibration_weight(const DngColour& dng, double temperature);
// AnalogBalance x CameraCalibration x ColorMatrix at `weight` (rows: the dng's colours).
void interpolated_xyz_to_camera(const DngColour& dng, double weight, double out[4][3]);

struct DngWhite {
    double x = 0, y = 0, temperature = 0, weight = 0;
};
// The white whose camera response is `neutral`, found by iterating temperature and
// interpolated matrix. False when a matrix cannot be inverted or the white is no colour.
bool find_dng_white(const DngColour& dng, const double neutral[4], DngWhite& white);

// Linear sRGB (D65) from white-balanced camera values balanced for `neutral`: a neutral of
// the balance gives equal sRGB values. False when a matrix involved cannot be inverted.
bool dng_camera_to_srgb(const DngColour& dng, const double neutral[4], double out[3][4]);

}  // namespace pelraw
