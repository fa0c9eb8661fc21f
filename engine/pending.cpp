// Placeholders for routines whose real code is being written; each is removed when it lands.
#include <cstring>

#include "engine/parse/identify.h"
#include "engine/state.h"
#include "engine/variants.h"

namespace pelraw {

void identify_camera() {
    state.raw_image_count = 0;
    state.camera_make[0] = state.camera_model[0] = 0;
}

void generate_variants() {}

bool is_generated_name(const char*) { return false; }

}  // namespace pelraw
