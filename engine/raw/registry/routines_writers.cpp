// Image and thumbnail writers. A writer built is one row here: {Writer::name, name}, with the
// extension of its output as a third value when it decides it.
#include "engine/raw/foveon/foveon.h"
#include "engine/raw/registry/routines_tables.h"
#include "engine/raw/output/write_image.h"

namespace pelraw {

namespace {

constexpr WriterRow kRows[] = {
    {Writer::none, nullptr},
    {Writer::write_ppm_tiff, write_ppm_tiff},
    {Writer::jpeg_thumb, jpeg_thumb, ".jpg"},  // an embedded JPEG, written as it is
    {Writer::ppm_thumb, ppm_thumb},
    {Writer::layer_thumb, layer_thumb},
    {Writer::rollei_thumb, rollei_thumb},
    {Writer::foveon_thumb, foveon_thumb},
};

}  // namespace

std::span<const WriterRow> image_writer_rows() { return kRows; }

}  // namespace pelraw
