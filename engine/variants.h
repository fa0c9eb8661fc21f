// Resized JPEG files written beside each JPEG input.
#pragma once

#include <cstddef>
#include <cstdio>

namespace pelraw {

// Writes the size variants of the current input (names ending in .jpg or .jpeg, any case),
// decoding `source` (the input, still open; read from its start) or, when null, the file
// named by the input. Notes the input's outcome.
void generate_variants(std::FILE* source = nullptr);

// True when `path` names a file this step writes ("_res<digits>.jpg", "_tn<digits>.jpg").
bool is_generated_name(const char* path);

// Length of a JPEG extension (".jpg" or ".jpeg" in any case) ending `path`, else 0.
size_t jpeg_extension_length(const char* path);

// The width a -R text asks for, rounded up to even, or 0 when the text is not plain decimal
// digits giving 1 to 65500.
int custom_variant_width(const char* text);

}  // namespace pelraw
