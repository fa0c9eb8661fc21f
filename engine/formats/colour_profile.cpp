// ICC profiles for colour descriptions given as primaries and a transfer code (ITU-T H.273),
// made by Little CMS.
#include <lcms2.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/formats/decoders.h"

namespace pelraw {

namespace {

// H.273 codes.
constexpr int kPrimariesBt709 = 1;
// The H.273 code for unspecified primaries; together with BT.709 primaries it counts as plain sRGB
// below.
constexpr int kPrimariesUnspecified = 2;
constexpr int kPrimariesDisplayP3 = 12;
constexpr int kTransferUnspecified = 2;
constexpr int kTransferSrgb = 13;

// Transfer curves as Little CMS's parametric type 4: Y = (aX + b)^g above d, cX below.
struct Curve {
    // An H.273 transfer code, matched exactly by curve_of.
    int transfer;
    // These are in parametric type 4 order; for code 4, a = 1, b = 0, c = 0 and d = 0 make Y =
    // X^2.2 over the whole range, and code 8's g = 1 makes Y = X.
    double parameters[5];  // g, a, b, c, d
};
// Codes not listed here have no curve, so profile_of_description gives no profile for them; the
// unspecified code takes the sRGB curve, and four codes share the BT.709 curve.
constexpr Curve kCurves[] = {
    {kTransferSrgb, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
    {kTransferUnspecified, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
    {1, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},   // BT.709
    {6, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},   // BT.601
    {14, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},  // BT.2020, 10 bits
    {15, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},  // BT.2020, 12 bits
    {4, {2.2, 1, 0, 0, 0}},
    {5, {2.8, 1, 0, 0, 0}},
    {8, {1, 1, 0, 0, 0}},  // linear
};

// A linear search: the first entry with the code wins, and null comes back when no entry has it.
const Curve* curve_of(int transfer) {
    for (const Curve& curve : kCurves)
        if (curve.transfer == transfer) return &curve;
    return nullptr;
}

// The names viewers show for the common spaces.
const char* name_of(int primaries_code, int transfer) {
    // Only Display P3 primaries with the sRGB transfer code get their own name; P3 with an
    // unspecified transfer falls to the generic name.
    if (primaries_code == kPrimariesDisplayP3 && transfer == kTransferSrgb) return "Display P3";
    return "RGB from HEIF colour description";
}

}  // namespace

std::vector<uint8_t> profile_of_description(const float primaries[8], int transfer,
                                            int primaries_code) {
    // BT.709 or unspecified primaries with the sRGB or unspecified curve are taken as sRGB, so no
    // profile is carried; BT.709 primaries with transfer code 1 still get one.
    const bool plain_srgb =
        (primaries_code == kPrimariesBt709 || primaries_code == kPrimariesUnspecified) &&
        (transfer == kTransferSrgb || transfer == kTransferUnspecified);
    const Curve* curve = curve_of(transfer);
    if (plain_srgb || !curve) return {};
    // Each chromaticity must be finite and strictly between 0 and 1, so a zero or NaN coordinate
    // gives no profile.
    for (int i = 0; i < 8; i++)
        if (!std::isfinite(primaries[i]) || primaries[i] <= 0 || primaries[i] >= 1) return {};
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (!context) return {};
    // Declared first, so destroyed last: the curve and the profile made in this context are freed
    // before it.
    std::unique_ptr<_cmsContext_struct, decltype(&cmsDeleteContext)> context_owner(
        context, cmsDeleteContext);
    // Luminance 1 for the white point and for each primary; only x and y carry the description.
    const cmsCIExyY white{primaries[6], primaries[7], 1};
    const cmsCIExyYTRIPLE triple{{primaries[0], primaries[1], 1},
                                 {primaries[2], primaries[3], 1},
                                 {primaries[4], primaries[5], 1}};
    std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> tone(
        cmsBuildParametricToneCurve(context, 4, curve->parameters), cmsFreeToneCurve);
    if (!tone) return {};
    // The one curve serves all three channels.
    cmsToneCurve* tones[3] = {tone.get(), tone.get(), tone.get()};
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(
        cmsCreateRGBProfileTHR(context, &white, &triple, tones), cmsCloseProfile);
    if (!profile) return {};
    std::unique_ptr<cmsMLU, decltype(&cmsMLUfree)> description(cmsMLUalloc(context, 1), cmsMLUfree);
    // If the description cannot be made, the tag is left unwritten and the profile is still saved.
    if (description &&
        cmsMLUsetASCII(description.get(), "en", "US", name_of(primaries_code, transfer)))
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description.get());
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only asks for the size; a size of zero counts as failure.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || !size) return {};
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    return bytes;
}

}  // namespace pelraw
