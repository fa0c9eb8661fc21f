// Resized JPEG files written beside each JPEG input.
#pragma once

namespace pelraw {

// Writes the size variants of the current input (a no-op for names not ending in .jpg/.JPG).
void generate_variants();

// True when `path` names a file this step writes ("_res<digits>.jpg", "_tn<digits>.jpg").
bool is_generated_name(const char* path);

}  // namespace pelraw
