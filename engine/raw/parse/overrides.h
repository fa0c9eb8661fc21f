// The per-model override chain: rows of condition and settings, searched in order; the
// first row whose condition holds is applied and ends the chain. Each maker family keeps
// its rows in its own file; the few rows that must compute call a small function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/raw/state/routines.h"

namespace pelraw {

struct DecodeState;

enum class MatchKind {
    model_is,
    model_begins,
    model_contains,
    make_is,
    make_is_any_case,
    make_without_loader,
    make_and_raw_width,
    model_and_file_size,
    file_size,
};

struct Match {
    MatchKind kind;
    const char* text;
    int64_t number;
};

constexpr Match model_is(const char* model) { return {MatchKind::model_is, model, 0}; }
constexpr Match model_begins(const char* prefix) { return {MatchKind::model_begins, prefix, 0}; }
constexpr Match model_contains(const char* text) { return {MatchKind::model_contains, text, 0}; }
constexpr Match make_is(const char* make) { return {MatchKind::make_is, make, 0}; }
constexpr Match make_is_any_case(const char* make) {
    return {MatchKind::make_is_any_case, make, 0};
}
constexpr Match make_without_loader(const char* make) {
    return {MatchKind::make_without_loader, make, 0};
}
constexpr Match make_and_raw_width(const char* make, int64_t width) {
    return {MatchKind::make_and_raw_width, make, width};
}
constexpr Match model_and_file_size(const char* model, int64_t size) {
    return {MatchKind::model_and_file_size, model, size};
}
constexpr Match file_size_is(int64_t size) { return {MatchKind::file_size, nullptr, size}; }

struct CameraName {
    const char* make = nullptr;
    const char* model = nullptr;
};

// What a row sets; an empty field leaves the state alone. Applied in declaration order,
// then `compute`, then the margins are taken off the visible size when asked.
struct Settings {
    std::optional<int> height = {}, width = {}, raw_height = {}, raw_width = {}, top = {},
                       left = {};
    int add_height = 0, add_width = 0;
    std::optional<double> aspect = {};
    std::optional<int> colors = {};
    std::optional<uint32_t> cfa = {};
    std::optional<uint32_t> white = {}, black = {};
    Loader loader = Loader::none;
    std::optional<uint16_t> byte_order = {};
    std::optional<uint32_t> data_offset = {};
    std::optional<int> orientation = {};
    const char* letters = nullptr;
    const char* model_name = nullptr;
    std::optional<int> keep_colours = {};
    bool zero_sites_bad = false;
    std::optional<int> fixed_matrix = {};  // after `colors`: the matrix has one value per colour
    std::optional<float> multipliers[4] = {};
    CameraName table = {};
    void (*compute)(DecodeState& state) = nullptr;
    bool subtract_margins = false;
};

struct Override {
    Match when;
    Settings set = {};
};

bool override_matches(DecodeState& state, const Match& match);
void apply_settings(DecodeState& state, const Settings& settings);
// Applies the first matching row; false when none matches.
bool apply_first_match(DecodeState& state, std::span<const Override> rows);

// The model text from character `from` on becomes `text` (cut to the field's size).
void replace_model_tail(DecodeState& state, int from, const char* text);
void set_model(DecodeState& state, const char* model);
void set_camera_name(DecodeState& state, const char* make, const char* model);

// The chain in its order: Canon, NIKON, the small fixed-size cameras, the medium-format
// backs with Panasonic and Leica, then Olympus, Sony, Kodak, Casio and the rest.
std::span<const Override> canon_overrides();
std::span<const Override> nikon_overrides();
std::span<const Override> compact_overrides();
std::span<const Override> back_and_panasonic_overrides();
std::span<const Override> other_overrides();

// Content probes; each positions the input itself.
bool is_powershot_s2is(DecodeState& state);  // PowerShot A610 files that are really an S2 IS
bool nikon_d100_is_compressed(
    DecodeState& state);                  // uncompressed D100 data pads every 16th byte with 0
bool is_nikon_e995(DecodeState& state);   // E995 files end in a test pattern
bool is_nikon_e2100(DecodeState& state);  // every 12-byte group carries its fixed bits
void name_e3700_size_camera(DecodeState& state);  // four cameras share this file size
bool is_minolta_z2(DecodeState& state);           // the Z2's files carry data in their last bytes

}  // namespace pelraw
