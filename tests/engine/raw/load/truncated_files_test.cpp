// Files cut within their sample data, one row per loader family: every loader knows when its
// data ran out. The decode reports "<file>: Unexpected end of file" and the input is damaged
// (status 1, the rescued part of the picture still written); the main job skips it as damaged
// and writes nothing. A file whose size claim needs all of its data is refused before
// decoding once cut deep into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "engine/raw/parse/identify.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/camera_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"

using namespace pelmora_test;

namespace {

struct Family {
    const char* loader;  // the routine identification chooses for the file
    const char* file;    // a fixture camera file
    // Bytes after the last one the loader reads (the writers' padding, a thumbnail, further
    // directories): the file cut there still decodes whole.
    int tail = 0;
    // The size claim needs all of the data: cut deep into it, the file is refused before
    // decoding, as one whose header claims more than it holds.
    bool claim_needs_all = false;
    // The main job's output width: small, for a decode binned 2 x 2 (the cheap one), unless
    // that decode would not read the whole of the data.
    int job_width = 8;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.file; }

// Left out: files known by their size alone (nikon_e900.raw, casio_qv5700.raw, the PowerShot
// 600, QuickTake 100, Imacon and SMaL files) are no camera file once cut; a Panasonic block
// file is taken for one only when its data fills every row; an SRF file's claim is refused at
// any cut; the CRW and three-layer files keep their directories, and nikon.nef its maker note,
// after the data; pentax.pef and olympus_e300.orf are short of data as written.
constexpr Family kFamilies[] = {
    {"nikon_compressed_load_raw", "nikon_d2x.nef", 8},
    {"fixed_table_load_raw", "pentax_fixed_table.pef", 8},
    {"adaptive_12bit_load_raw", "olympus_e410.orf", 264},
    {"sony_column_load_raw", "sony_a100.arw", 8, true},
    {"sony_arw2_load_raw", "sony_a700.arw", 0, true},
    {"kodak_262_load_raw", "kodak_262.kdc"},
    {"kodak_block_mosaic_load_raw", "kodak_blocks.dcr", 0, true},
    {"kodak_block_rgb_load_raw", "kodak_rgb.kdc"},
    {"kodak_block_ycc_load_raw", "kodak_ycc.kdc"},
    {"radc_band_load_raw", "pixtura.raw", 8},
    {"ljpeg_load_raw", "canon_ljpeg.cr2", 2},
    {"small_raw_ycc_load_raw", "canon_sraw.cr2", 2},
    {"dng_tiled_ljpeg_load_raw", "tiled_ljpeg.dng", 132},
    {"lossy_jpeg_load_raw", "kodak_dc120.kdc"},
    {"phase_one_load_raw", "phase_one_plain.iiq", 160, true},
    {"phase_one_load_raw_c", "phase_one_compressed.iiq"},
    {"hasselblad_ljpeg_load_raw", "hasselblad.3fr"},
    {"packed_12bit_load_raw", "kodak.dcr", 8300, true},
    {"fuji_load_raw", "fujifilm.tif", 92, true},
    {"nokia_load_raw", "nokia_n95.raw", 0, true},
    {"split_10bit_load_raw", "rollei_d530flex.rdc", 0, true},
    {"sinar_4shot_load_raw", "sinar_4shot.tif", 0, false, 32},  // binned: one shot of four
    {"leaf_hdr_load_raw", "leaf_aptus.mos"},
    {"two_field_12bit_load_raw", "olympus_e10.orf", 1472},
    {"rotated_8bit_load_raw", "kodak_dc120_plain.kdc"},
    {"adobe_dng_load_raw_nc", "uncompressed_mosaic.dng", 0, true},
};

struct Identified {
    std::string loader;
    int64_t data_offset = 0;
    int width = 0, height = 0;
};

Identified identify(const std::string& path) {
    auto state = std::make_unique<pelraw::DecodeState>();
    state->input_name = path.c_str();
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return {};
    state->input.stream = in;
    pelraw::identify_camera(*state);
    std::fclose(in);
    return {pelraw::routine_name(state->load_routine), state->data_offset, state->image_width,
            state->image_height};
}

// What a cut file must give: the damage its loader met, or the refusal of its size claim.
struct Expected {
    std::string message;  // the one message, after "<file>: "
    pelraw::OutcomeKind plain_kind;
    std::string plain_reason, job_reason;
};

Expected damaged() {
    return {"Unexpected end of file\n", pelraw::OutcomeKind::damaged, "Unexpected end of file",
            "damaged: Unexpected end of file"};
}

Expected refused(const Identified& file) {
    const std::string claim = "size refused: the header claims more than the file holds";
    return {"image size " + std::to_string(file.width) + "x" + std::to_string(file.height) +
                " needs more data than the file holds\n",
            pelraw::OutcomeKind::skipped, claim, claim};
}

class TruncatedFiles : public testing::TestWithParam<Family> {
protected:
    void TearDown() override { pelraw::set_engine_host(nullptr); }

    // The plain decode of `path`: the message, the outcome and the status.
    void expect_plain_decode(const std::string& path, const Expected& expected) {
        reset_engine();
        OutcomeHost host;
        pelraw::set_engine_host(&host);
        const EngineRun run = run_engine({"pelraw", "-D", "-4", "-T", path});
        pelraw::set_engine_host(nullptr);
        EXPECT_EQ(run.result, 1);
        ASSERT_EQ(host.errors.size(), 1u) << run.err;
        EXPECT_EQ(host.errors[0].second, path + ": " + expected.message);
        const pelraw::InputOutcome outcome = host.of(name_of(path));
        EXPECT_EQ(outcome.kind, expected.plain_kind);
        EXPECT_EQ(outcome.reason, expected.plain_reason);
        // A damaged file's rescued picture is still written; a refused one is not decoded.
        const bool rescued = expected.plain_kind == pelraw::OutcomeKind::damaged;
        EXPECT_EQ(outcome.outputs.size(), rescued ? 1u : 0u);
    }

    // The main job: one skip, and no output.
    void expect_main_job_skips(const std::string& path, int width, const Expected& expected) {
        reset_engine();
        OutcomeHost host;
        pelraw::set_engine_host(&host);
        const std::string resize = std::to_string(width);
        run_engine({"pelraw", "-X", "decode", "-R", resize, path});
        pelraw::set_engine_host(nullptr);
        const pelraw::InputOutcome outcome = host.of(name_of(path));
        EXPECT_EQ(outcome.kind, pelraw::OutcomeKind::skipped);
        EXPECT_EQ(outcome.reason, expected.job_reason);
        const std::string stem = path.substr(0, path.rfind('.'));
        EXPECT_FALSE(std::filesystem::exists(stem + "_res" + resize + ".jpg"));
    }

    static std::string name_of(const std::string& path) {
        return std::filesystem::path(path).filename().string();
    }

    TempDir dir_;
};

TEST_P(TruncatedFiles, ReportTheEndOfTheirData) {
    const Family& family = GetParam();
    const Bytes whole = camera_file_named(family.file);
    const std::string whole_path = dir_.file(family.file);
    write_file(whole_path, whole);
    const Identified identified = identify(whole_path);
    ASSERT_EQ(identified.loader, family.loader);
    const int64_t start = identified.data_offset;
    const int64_t end = static_cast<int64_t>(whole.size()) - family.tail;
    ASSERT_LT(start, end);

    {  // all the data the loader reads is there: no damage
        const std::string path = dir_.file("data_" + std::string(family.file));
        write_file(path, Bytes(whole.begin(), whole.begin() + end));
        reset_engine();
        const EngineRun all = run_engine({"pelraw", "-D", "-4", "-c", whole_path});
        reset_engine();
        const EngineRun up_to_end = run_engine({"pelraw", "-D", "-4", "-c", path});
        EXPECT_EQ(all.result, 0) << all.err;
        EXPECT_EQ(up_to_end.result, 0) << up_to_end.err;
        EXPECT_TRUE(up_to_end.out == all.out);
    }
    const int64_t deep = start + (end - start) * 3 / 5, last = end - 1;
    for (int64_t cut : {deep, last}) {
        const std::string path = dir_.file("cut_" + std::to_string(cut) + "_" + family.file);
        SCOPED_TRACE(path);
        write_file(path, Bytes(whole.begin(), whole.begin() + cut));
        ASSERT_EQ(identify(path).loader, family.loader);
        const Expected expected =
            cut == deep && family.claim_needs_all ? refused(identified) : damaged();
        expect_plain_decode(path, expected);
        expect_main_job_skips(path, family.job_width, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLoaderFamily, TruncatedFiles, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) {
                             std::string name = info.param.loader;
                             name.erase(name.find("_load_raw"), 9);
                             return name;
                         });

}  // namespace
