// Decodes that own their state run side by side: two files decoded, or one decoded while
// another is identified, on two threads at once give byte for byte what each gives alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/raw/decode.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/loader_files.h"

using namespace pelmora_test;

namespace {

constexpr int kRounds = 4;

struct Decoded {
    bool written = false;
    std::string image;
};

// The image a fresh decode of `path` writes.
Decoded decode(const std::string& path) {
    auto state = std::make_unique<pelraw::DecodeState>();
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    Decoded d;
    d.written = pelraw::decode_file(*state, path.c_str(), out);
    std::fclose(out);
    d.image.assign(text, size);
    std::free(text);
    return d;
}

// What identification of `path` makes of it, as text.
std::string identify(const std::string& path) {
    auto state = std::make_unique<pelraw::DecodeState>();
    state->input_name = path.c_str();
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return "cannot open";
    state->input.stream = in;
    pelraw::identify_camera(*state);
    std::fclose(in);
    return std::string(state->camera_make) + " " + state->camera_model + " " +
           std::to_string(state->raw_width) + "x" + std::to_string(state->raw_height) + " " +
           pelraw::routine_name(state->load_routine) + " " + std::to_string(state->cfa_pattern) +
           " " + std::to_string(state->camera_multipliers[0]) + " " +
           std::to_string(state->black_level) + "/" + std::to_string(state->white_level);
}

class DecodeTogether : public testing::Test {
protected:
    void SetUp() override {
        for (const LoaderFile& f : loader_camera_files())
            if (f.name == "nikon_d2x.nef" || f.name == "sony_a700.arw") {
                paths_.push_back(dir_.file(f.name));
                write_file(paths_.back(), f.bytes);
            }
        ASSERT_EQ(paths_.size(), 2u);
    }

    TempDir dir_;
    std::vector<std::string> paths_;
};

TEST_F(DecodeTogether, TwoFilesDecodedAtOnceGiveWhatEachGivesAlone) {
    const Decoded first = decode(paths_[0]), second = decode(paths_[1]);
    ASSERT_TRUE(first.written);
    ASSERT_TRUE(second.written);
    ASSERT_NE(first.image, second.image);
    for (int round = 0; round < kRounds; round++) {
        Decoded a, b;
        std::thread other([&] { b = decode(paths_[1]); });
        a = decode(paths_[0]);
        other.join();
        EXPECT_TRUE(a.written && b.written) << "round " << round;
        EXPECT_TRUE(a.image == first.image) << "round " << round << ": first file differs";
        EXPECT_TRUE(b.image == second.image) << "round " << round << ": second file differs";
    }
}

TEST_F(DecodeTogether, IdentificationBesideADecodeGivesWhatItGivesAlone) {
    const Decoded decoded = decode(paths_[0]);
    const std::string identified = identify(paths_[1]);
    ASSERT_NE(identified.find("SONY"), std::string::npos) << identified;
    for (int round = 0; round < kRounds; round++) {
        Decoded a;
        std::vector<std::string> names;
        std::thread other([&] {
            for (int i = 0; i < 8; i++) names.push_back(identify(paths_[1]));
        });
        a = decode(paths_[0]);
        other.join();
        EXPECT_TRUE(a.image == decoded.image) << "round " << round;
        for (const std::string& name : names) EXPECT_EQ(name, identified) << "round " << round;
    }
}

}  // namespace
