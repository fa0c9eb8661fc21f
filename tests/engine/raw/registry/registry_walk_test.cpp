// Every loader the registry names is built, and identification reaches each one from a whole
// file that then decodes: as a raw document, or as the preview for a preview-only loader.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/raw/registry/registry.h"
#include "engine/raw/parse/identify_tables.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/early_files.h"
#include "tests/engine/fixtures/foveon_writer.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/ljpeg_files.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/packed_files.h"
#include "tests/engine/fixtures/vendor_files.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

#define PELRAW_WALK_ENTRY(name) pelraw::Loader::name,
constexpr pelraw::Loader kEveryLoader[] = {PELRAW_LOADERS(PELRAW_WALK_ENTRY)};
#undef PELRAW_WALK_ENTRY

struct NamedFile {
    std::string name;
    Bytes bytes;
};

// Whole files from every fixture writer, and a blank file of each size the size table names
// (those cameras are known by their size alone).
std::vector<NamedFile> every_fixture_file() {
    std::vector<NamedFile> files;
    for (const auto& f : loader_camera_files()) files.push_back({f.name, f.bytes});
    for (const auto& f : ljpeg_camera_files()) files.push_back({f.name, f.bytes});
    for (const auto& f : early_seed_files()) files.push_back({f.name, f.bytes});
    for (const auto& f : vendor_raw_files()) files.push_back({f.name, f.bytes});
    for (const auto& f : packed_camera_files()) files.push_back({f.name, f.bytes});
    for (const pelraw::FileSizeRow& row : pelraw::kFileSizeTable)
        if (row.size <= (16 << 20) && !row.companion_jpeg)
            files.push_back({std::string("size_") + std::to_string(row.size) + ".raw",
                             Bytes(static_cast<size_t>(row.size), 0x5a)});
    return files;
}

// What identification chose for the file: the raw image's loader and the preview's.
struct Chosen {
    pelraw::Loader raw, preview;
};

Chosen identified(const Bytes& bytes) {
    reset_engine();
    identify_bytes(bytes);
    return {state.load_routine, state.thumb_load_routine};
}

TEST(RegistryWalk, EveryLoaderIsBuiltReachedAndDecodes) {
    // Loaders reached for the raw image, and those reached only for a preview.
    std::map<pelraw::Loader, std::string> reached, preview;
    const std::vector<NamedFile> files = every_fixture_file();
    // Files are found again by name, so a name used twice would decode the wrong file.
    std::set<std::string> names;
    for (const NamedFile& file : files) EXPECT_TRUE(names.insert(file.name).second) << file.name;
    for (const NamedFile& file : files) {
        const Chosen chosen = identified(file.bytes);
        if (chosen.raw != pelraw::Loader::none) reached.emplace(chosen.raw, file.name);
        if (chosen.preview != pelraw::Loader::none) preview.emplace(chosen.preview, file.name);
    }
    TempDir dir;
    for (pelraw::Loader loader : kEveryLoader) {
        SCOPED_TRACE(pelraw::routine_name(loader));
        EXPECT_NE(pelraw::load_function(loader), nullptr) << "not built";
        const bool as_preview = !reached.count(loader);
        const auto& source = as_preview ? preview : reached;
        auto at = source.find(loader);
        if (at == source.end()) {
            ADD_FAILURE() << "no fixture file reaches it";
            continue;
        }
        const std::string& name = at->second;
        for (const NamedFile& file : files)
            if (file.name == name) write_file(dir.file(name), file.bytes);
        reset_engine();
        EngineRun run =
            run_engine({"pelraw", as_preview ? "-e" : "-D", "-4", "-c", dir.file(name)});
        // Some fixture files are short of data: reported, the picture still comes out, but
        // the input fails.
        const bool damaged =
            run.err.find(dir.file(name) + ": Unexpected end of file\n") != std::string::npos ||
            run.err.find(dir.file(name) + ": Corrupt data near 0x") != std::string::npos;
        EXPECT_EQ(run.result, damaged ? 1 : 0) << name << ": " << run.err;
        EXPECT_EQ(run.err.find("not available"), std::string::npos) << run.err;
        EXPECT_GT(run.out.size(), 16u) << name;
    }
}

// Each camera file of the packed loaders reaches the loader it was written for, so a change
// in identification cannot quietly move the walk onto another file.
TEST(RegistryWalk, PackedCameraFilesReachTheirLoaders) {
    for (const PackedFile& file : packed_camera_files()) {
        SCOPED_TRACE(file.name);
        const Chosen chosen = identified(file.bytes);
        EXPECT_EQ(pelraw::routine_name(chosen.raw), file.loader);
        EXPECT_EQ(pelraw::routine_name(chosen.preview),
                  file.preview.empty() ? "none" : file.preview);
        EXPECT_NE(state.raw_image_count, 0u);
    }
}

}  // namespace
