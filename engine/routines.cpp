/*
 * Maps each Loader and Writer value to a printable name and to the routine that implements it.
 * Names come from the PELRAW_LOADERS and PELRAW_WRITERS lists with "none" placed first, and are
 * found by indexing with the enum's value. Routines are found by scanning the kLoaders and
 * kWriters rows, so a value with no row yields null.
 */
#include "engine/routines.h"

#include "engine/load/plain_loaders.h"
#include "engine/write_image.h"

namespace pelraw {

namespace {

// Each listed routine becomes its own name as a string, in list order after "none". Indexing by
// enum value is correct only while the enum values follow the same order with none as 0.
#define PELRAW_NAME_ENTRY(name) #name,
constexpr const char* kLoaderNames[] = {"none", PELRAW_LOADERS(PELRAW_NAME_ENTRY)};
constexpr const char* kWriterNames[] = {"none", PELRAW_WRITERS(PELRAW_NAME_ENTRY)};
#undef PELRAW_NAME_ENTRY

struct LoaderRow {
    Loader loader;
    LoadFunction function;
};
struct WriterRow {
    Writer writer;
    WriteFunction function;
};

// Routines built so far; a missing row means the format cannot be decoded yet.
constexpr LoaderRow kLoaders[] = {
    {Loader::none, nullptr},
    {Loader::unpacked_load_raw, unpacked_load_raw},
    {Loader::eight_bit_load_raw, eight_bit_load_raw},
    {Loader::nokia_load_raw, nokia_load_raw},
    {Loader::packed_12bit_load_raw, packed_12bit_load_raw},
    {Loader::bitstream_12bit_load_raw, bitstream_12bit_load_raw},
    {Loader::two_field_12bit_load_raw, two_field_12bit_load_raw},
    {Loader::two_field_10bit_load_raw, two_field_10bit_load_raw},
    {Loader::grouped_12bit_load_raw, grouped_12bit_load_raw},
    {Loader::olympus_e300_load_raw, olympus_e300_load_raw},
    {Loader::packed_10bit_be_load_raw, packed_10bit_be_load_raw},
    {Loader::word_10bit_load_raw, word_10bit_load_raw},
    {Loader::rotated_8bit_load_raw, rotated_8bit_load_raw},
    {Loader::split_10bit_load_raw, split_10bit_load_raw},
    {Loader::block_768_load_raw, block_768_load_raw},
    {Loader::fuji_load_raw, fuji_load_raw},
    {Loader::adobe_dng_load_raw_nc, adobe_dng_load_raw_nc},
    {Loader::rgb_16bit_load_raw, rgb_16bit_load_raw},
    {Loader::interleaved_16bit_load_raw, interleaved_16bit_load_raw},
    {Loader::leaf_hdr_load_raw, leaf_hdr_load_raw},
    {Loader::sinar_4shot_load_raw, sinar_4shot_load_raw},
};
constexpr WriterRow kWriters[] = {
    {Writer::none, nullptr},
    {Writer::write_ppm_tiff, write_ppm_tiff},
    {Writer::jpeg_thumb, jpeg_thumb},
    {Writer::ppm_thumb, ppm_thumb},
    {Writer::layer_thumb, layer_thumb},
    {Writer::rollei_thumb, rollei_thumb},
};

}  // namespace

// The enum value indexes the name array directly, so it must lie within the listed routines.
const char* routine_name(Loader loader) { return kLoaderNames[static_cast<int>(loader)]; }
const char* routine_name(Writer writer) { return kWriterNames[static_cast<int>(writer)]; }

// Linear scan over the rows. A loader with no row returns null, exactly as Loader::none's own row
// does, so a caller cannot tell "none" apart from "not built yet".
LoadFunction load_function(Loader loader) {
    for (const LoaderRow& row : kLoaders)
        if (row.loader == loader) return row.function;
    return nullptr;
}

WriteFunction write_function(Writer writer) {
    for (const WriterRow& row : kWriters)
        if (row.writer == writer) return row.function;
    return nullptr;
}

}  // namespace pelraw
