/*
 * Checks the routine registry through its X-macro lists: every loader and writer has a distinct
 * name, the none entries map to no function and no traits, and per-row traits and output
 * extensions appear only on the routines that declare them.
 */
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/routines.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using pelraw::Loader;
using pelraw::Writer;

// Expands each name listed by PELRAW_LOADERS into a Loader enumerator, so the array follows the
// registry without being edited here.
#define PELRAW_TEST_ENTRY(name) Loader::name,
constexpr Loader kEveryLoader[] = {PELRAW_LOADERS(PELRAW_TEST_ENTRY)};
#undef PELRAW_TEST_ENTRY
#define PELRAW_TEST_ENTRY(name) Writer::name,
constexpr Writer kEveryWriter[] = {PELRAW_WRITERS(PELRAW_TEST_ENTRY)};
#undef PELRAW_TEST_ENTRY

TEST(Routines, NamesAreTheRoutinesOwnAndDistinct) {
    std::set<std::string> names;
    for (Loader loader : kEveryLoader) names.insert(pelraw::routine_name(loader));
    for (Writer writer : kEveryWriter) names.insert(pelraw::routine_name(writer));
    // Loaders and writers share one set, so a name reused across the two lists also lowers the
    // count and fails this check.
    EXPECT_EQ(names.size(), std::size(kEveryLoader) + std::size(kEveryWriter));
    EXPECT_STREQ(pelraw::routine_name(Loader::kodak_block_ycc_load_raw),
                 "kodak_block_ycc_load_raw");
    EXPECT_STREQ(pelraw::routine_name(Writer::write_ppm_tiff), "write_ppm_tiff");
    EXPECT_STREQ(pelraw::routine_name(Loader::none), "none");
}

TEST(Routines, NoneIsNeverRun) {
    EXPECT_EQ(pelraw::load_function(Loader::none), nullptr);
    EXPECT_EQ(pelraw::write_function(Writer::none), nullptr);
    EXPECT_EQ(pelraw::loader_traits(Loader::none), 0u);
}

// The entry's special cases come from the rows: only the YCC block loader rounds the size.
TEST(Routines, TraitsAndExtensionsComeFromTheRows) {
    for (Loader loader : kEveryLoader)
        EXPECT_EQ(pelraw::loader_traits(loader) & pelraw::kEvenImageSize,
                  loader == Loader::kodak_block_ycc_load_raw ? pelraw::kEvenImageSize : 0u)
            << pelraw::routine_name(loader);
    // Every writer but jpeg_thumb must report a null extension, not an empty string.
    for (Writer writer : kEveryWriter)
        EXPECT_STREQ(pelraw::writer_extension(writer),
                     writer == Writer::jpeg_thumb ? ".jpg" : nullptr)
            << pelraw::routine_name(writer);
}

}  // namespace
