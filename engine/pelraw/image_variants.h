// HEIF, TIFF, PNG and WebP inputs made into resized JPEGs like the JPEG inputs: the file's
// content, not its name, says which decoder takes it.
#pragma once

#include <memory>

#include "engine/formats/image_file.h"
#include "engine/resize/variants.h"

namespace pelraw {

struct DecodeState;
struct EntryState;

// The image kind of an identified input that is no camera raw file; none for any other.
ImageKind image_kind_of(const DecodeState& state);

// For an input of an image kind: reads its header, checks its claimed size against the file,
// asks about an existing output and returns the job that reads the rest, on a stream of its
// own, averaging the rows into the outputs as they are decoded, and writes; null with the
// reason in the input's outcome.
std::unique_ptr<VariantJob> plan_image_variants(EntryState& state, ImageKind kind,
                                                ReservedOutputs& reserved);

}  // namespace pelraw
