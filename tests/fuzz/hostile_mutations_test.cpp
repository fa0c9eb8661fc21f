#include "tests/fuzz/hostile_mutations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/engine/fixtures/tiff_writer.h"

using namespace pelmora_test;
using pelmora_fuzz::DirectoryField;

namespace {

class HostileMutations : public testing::TestWithParam<TiffOrder> {
protected:
    // Two chained directories, the first with an array out of line and an EXIF directory.
    Bytes file() const {
        TiffIfd exif;
        exif.shorts(34855, {200});
        TiffIfd first;
        first.shorts(256, {64}).longs(273, {11, 22, 33}).sub_ifds(34665, {exif});
        TiffIfd second;
        second.longs(257, {48});
        return write_tiff({first, second}, GetParam());
    }
    uint32_t read(const Bytes& b, const DirectoryField& f) const {
        uint32_t value = 0;
        for (int i = 0; i < f.size; i++)
            value |= uint32_t{b[f.at + i]} << (8 * (f.big_endian ? f.size - 1 - i : i));
        return value;
    }
};

TEST_P(HostileMutations, FindEveryIntegerFieldOfTheDirectories) {
    const Bytes b = file();
    const std::vector<DirectoryField> fields = pelmora_fuzz::directory_fields(b.data(), b.size());
    // Entry counts, type/count/value of each entry, next offsets, three array elements.
    ASSERT_EQ(fields.size(), (1 + 9 + 3 + 1) + (1 + 3 + 1) + (1 + 3 + 1));
    std::vector<uint32_t> values;
    for (const DirectoryField& f : fields) {
        EXPECT_EQ(f.big_endian, GetParam() == TiffOrder::big);
        values.push_back(read(b, f));
    }
    EXPECT_EQ(fields[0].at, 8u);
    EXPECT_EQ(values[0], 3u);  // the first directory's entries
    EXPECT_EQ(fields[3].size, 2);
    EXPECT_EQ(values[3], 64u);  // an inline SHORT is a field of its own size
    for (uint32_t v : {11u, 22u, 33u, 200u, 48u})
        EXPECT_NE(std::find(values.begin(), values.end(), v), values.end()) << v;
}

// Every damage is a field set to an edge value, a cut, or a zeroed block; all three happen.
TEST_P(HostileMutations, DamageIsOneOfTheProbesKinds) {
    const Bytes original = file();
    const std::vector<DirectoryField> fields =
        pelmora_fuzz::directory_fields(original.data(), original.size());
    int kinds[3] = {};
    for (uint32_t seed = 0; seed < 300; seed++) {
        Bytes b = original;
        const size_t size = pelmora_fuzz::damage(b.data(), b.size(), seed);
        ASSERT_LE(size, original.size());
        if (size < original.size()) {
            kinds[0]++;
            continue;
        }
        std::vector<size_t> changed;
        for (size_t i = 0; i < b.size(); i++)
            if (b[i] != original[i]) changed.push_back(i);
        if (changed.empty()) continue;  // a value already at the edge, or zeros on zeros
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const DirectoryField& f) {
            return changed.front() >= f.at && changed.back() < f.at + f.size;
        });
        const bool edge =
            field != fields.end() &&
            std::any_of(
                std::begin(pelmora_fuzz::kEdgeValues), std::end(pelmora_fuzz::kEdgeValues),
                [&](uint32_t v) { return read(b, *field) == (field->size == 2 ? v & 0xffff : v); });
        const bool zeroed =
            std::all_of(changed.begin(), changed.end(), [&](size_t i) { return b[i] == 0; });
        ASSERT_TRUE(edge || zeroed) << seed;
        kinds[edge ? 1 : 2]++;
    }
    for (int k = 0; k < 3; k++) EXPECT_GT(kinds[k], 0) << k;
}

INSTANTIATE_TEST_SUITE_P(BothOrders, HostileMutations,
                         testing::Values(TiffOrder::little, TiffOrder::big));

}  // namespace
