// Decodes that own their state run side by side: two files decoded, or one decoded while
// another is identified, on two threads at once give byte for byte what each gives alone.
// Every loader family the fixture writers make is decoded beside itself and beside another.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/raw/decode.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/camera_files.h"
#include "tests/engine/fixtures/loader_files.h"

using namespace pelmora_test;

namespace {

constexpr int kRounds = 4;
constexpr int kFamilyRounds = 1;
// The two files known by their size alone (megabytes of samples) would take most of the time.
constexpr size_t kLargestFile = 1 << 20;

struct Decoded {
    bool written = false;
    std::string image;
};

// The image a fresh decode of `path` writes; at half size, a quarter of the work.
Decoded decode(const std::string& path, bool half_size = false) {
    auto state = std::make_unique<pelraw::DecodeState>();
    state->half_size_output = half_size;
    Decoded d;
    d.image = pelmora_test::written_to_memory(
        [&](std::FILE* out) { d.written = pelraw::decode_file(*state, path.c_str(), out); });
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

// Two files on two threads that start together; each decode has a state of its own.
std::pair<Decoded, Decoded> decode_at_once(const std::string& first, const std::string& second,
                                           bool half_size = false) {
    Decoded a, b;
    std::latch start(2);
    std::thread other([&] {
        start.arrive_and_wait();
        b = decode(second, half_size);
    });
    start.arrive_and_wait();
    a = decode(first, half_size);
    other.join();
    return {a, b};
}

TEST_F(DecodeTogether, TwoFilesDecodedAtOnceGiveWhatEachGivesAlone) {
    const Decoded first = decode(paths_[0]), second = decode(paths_[1]);
    ASSERT_TRUE(first.written);
    ASSERT_TRUE(second.written);
    ASSERT_NE(first.image, second.image);
    for (int round = 0; round < kRounds; round++) {
        const auto [a, b] = decode_at_once(paths_[0], paths_[1]);
        EXPECT_TRUE(a.written && b.written) << "round " << round;
        EXPECT_TRUE(a.image == first.image) << "round " << round << ": first file differs";
        EXPECT_TRUE(b.image == second.image) << "round " << round << ": second file differs";
    }
}

// Each file beside a copy of itself (one family's decodes share nothing) and beside the next
// file of the list (nor do two families: Phase One and Hasselblad once shared a bit reader).
// At half size: the loaders read all their data, the steps after them are cheaper.
TEST(DecodeTogetherEveryFamily, EachPairGivesWhatEachGivesAlone) {
    TempDir dir;
    std::vector<std::string> paths, copies;
    std::map<std::string, Decoded> alone;  // by path
    for (const NamedCameraFile& f : every_camera_file()) {
        if (f.bytes.size() > kLargestFile) continue;
        paths.push_back(dir.file(f.name));
        copies.push_back(dir.file("copy_" + f.name));
        write_file(paths.back(), f.bytes);
        write_file(copies.back(), f.bytes);
        alone[paths.back()] = alone[copies.back()] = decode(paths.back(), true);
    }
    struct Pair {
        std::string first, second;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < paths.size(); i++) {
        pairs.push_back({paths[i], copies[i]});
        pairs.push_back({paths[i], paths[(i + 1) % paths.size()]});
    }
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.first + " beside " + pair.second);
        const Decoded &first = alone[pair.first], &second = alone[pair.second];
        for (int round = 0; round < kFamilyRounds; round++) {
            const auto [a, b] = decode_at_once(pair.first, pair.second, true);
            EXPECT_EQ(a.written, first.written) << "round " << round;
            EXPECT_EQ(b.written, second.written) << "round " << round;
            EXPECT_TRUE(a.image == first.image) << "round " << round << ": first file differs";
            EXPECT_TRUE(b.image == second.image) << "round " << round << ": second file differs";
        }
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
