// Runs the per-model override chain: the first matching row of the maker tables wins.
#include "engine/raw/parse/overrides.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

bool make_is_text(DecodeState& state, const char* make) {
    return std::strcmp(state.camera_make, make) == 0;
}
// Both comparisons are exact and case-sensitive; make_is_any_case uses strcasecmp instead.
bool model_is_text(DecodeState& state, const char* model) {
    return std::strcmp(state.camera_model, model) == 0;
}

template <typename Field>
void set_if(Field& field, const std::optional<int>& value) {
    // Negative margins are kept as their 16-bit two's complement, as the loaders expect.
    if (value) field = static_cast<Field>(*value);
}

void apply_geometry(DecodeState& state, const Settings& s) {
    set_if(state.image_height, s.height);
    set_if(state.image_width, s.width);
    set_if(state.raw_height, s.raw_height);
    set_if(state.raw_width, s.raw_width);
    set_if(state.top_margin, s.top);
    set_if(state.left_margin, s.left);
    // The additions run after any explicit size, so one row can both set and adjust; the 16-bit
    // cast lets a negative amount shrink it, e.g. 2000 + (-39) gives 1961.
    state.image_height = static_cast<uint16_t>(state.image_height + s.add_height);
    state.image_width = static_cast<uint16_t>(state.image_width + s.add_width);
    if (s.aspect) state.pixel_aspect_ratio = *s.aspect;
}

void apply_levels_and_layout(DecodeState& state, const Settings& s) {
    if (s.colors) state.color_count = *s.colors;
    if (s.cfa) state.cfa_pattern = *s.cfa;
    if (s.white) state.white_level = *s.white;
    if (s.black) state.black_level = *s.black;
    // Loader::none means the row leaves the chosen loader alone.
    if (s.loader != Loader::none) state.load_routine = s.loader;
    if (s.byte_order) state.input.order = *s.byte_order;
    if (s.data_offset) state.data_offset = *s.data_offset;
    if (s.orientation) state.orientation = *s.orientation;
    // The letters are copied and cut to the field's size.
    if (s.letters)
        std::snprintf(state.colour_letters, sizeof state.colour_letters, "%s", s.letters);
    if (s.model_name) set_model(state, s.model_name);
    if (s.keep_colours) state.keep_camera_colours = *s.keep_colours;
    // The flag can only be raised here, never cleared.
    if (s.zero_sites_bad) state.zero_sites_bad = 1;
}

void apply_colour_data(DecodeState& state, const Settings& s) {
    // Runs after apply_levels_and_layout, so a colour count from the same row is already in place.
    if (s.fixed_matrix) apply_fixed_matrix(state, *s.fixed_matrix);
    for (int c = 0; c < 4; c++)
        if (s.multipliers[c]) state.preset_multipliers[c] = *s.multipliers[c];
    // The colour table is applied only when the row names a make; the model may be null.
    if (s.table.make) apply_color_table(state, s.table.make, s.table.model);
}

}  // namespace

bool override_matches(DecodeState& state, const Match& m) {
    switch (m.kind) {
        case MatchKind::model_is: return model_is_text(state, m.text);
        case MatchKind::model_begins:
            // Matches when the model begins with the text; an empty text matches every model.
            return std::strncmp(state.camera_model, m.text, std::strlen(m.text)) == 0;
        case MatchKind::model_contains: return std::strstr(state.camera_model, m.text) != nullptr;
        case MatchKind::make_is: return make_is_text(state, m.text);
        case MatchKind::make_is_any_case: return strcasecmp(state.camera_make, m.text) == 0;
        case MatchKind::make_without_loader:
            // True only until some loader has been chosen.
            return make_is_text(state, m.text) && state.load_routine == Loader::none;
        case MatchKind::make_and_raw_width:
            return make_is_text(state, m.text) && state.raw_width == m.number;
        case MatchKind::model_and_file_size:
            return model_is_text(state, m.text) && state.input.size == m.number;
        case MatchKind::file_size: return state.input.size == m.number;
    }
    // Reached only for a kind not in the switch.
    return false;
}

void apply_settings(DecodeState& state, const Settings& s) {
    apply_geometry(state, s);
    apply_levels_and_layout(state, s);
    apply_colour_data(state, s);
    // compute runs after every plain field, so it sees and may overwrite what the row set.
    if (s.compute) s.compute(state);
    // Uses the final margins, including any that compute set: height 2000 with top margin 8
    // becomes 1992.
    if (s.subtract_margins) {
        state.image_height = static_cast<uint16_t>(state.image_height - state.top_margin);
        state.image_width = static_cast<uint16_t>(state.image_width - state.left_margin);
    }
}

void replace_model_tail(DecodeState& state, int from, const char* text) {
    // An offset outside the text field leaves the model unchanged.
    if (from < 0 || from >= kTextSize) return;
    // Writes from character `from` on, limited to the space left in the field.
    std::snprintf(state.camera_model + from, kTextSize - from, "%s", text);
}

void set_model(DecodeState& state, const char* model) { replace_model_tail(state, 0, model); }

void set_camera_name(DecodeState& state, const char* make, const char* model) {
    std::snprintf(state.camera_make, sizeof state.camera_make, "%s", make);
    std::snprintf(state.camera_model, sizeof state.camera_model, "%s", model);
}

// Rows are tested in table order; once a row matches, later rows that would also match are
// ignored.
bool apply_first_match(DecodeState& state, std::span<const Override> rows) {
    for (const Override& row : rows)
        if (override_matches(state, row.when)) {
            apply_settings(state, row.set);
            return true;
        }
    return false;
}

// The groups are tried in this order and the first group with a matching row ends the chain, so at
// most one row is applied per file.
void apply_model_overrides(DecodeState& state) {
    const std::span<const Override> groups[] = {canon_overrides(), nikon_overrides(),
                                                compact_overrides(), back_and_panasonic_overrides(),
                                                other_overrides()};
    for (std::span<const Override> group : groups)
        if (apply_first_match(state, group)) return;
}

}  // namespace pelraw
