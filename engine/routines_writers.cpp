// Image and thumbnail writers. A writer built is one row here: {Writer::name, name}, with the
// extension of its output as a third value when it decides it.
#include "engine/routines_tables.h"

namespace pelraw {

namespace {

constexpr WriterRow kRows[] = {
    {Writer::none, nullptr},
    {Writer::jpeg_thumb, nullptr, ".jpg"},  // an embedded JPEG, written as it is
};

}  // namespace

std::span<const WriterRow> image_writer_rows() { return kRows; }

}  // namespace pelraw
