#include "engine/base/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare_names(a, b)
};

constexpr Case kCases[] = {
    {"IMG_2.jpg", "IMG_10.jpg", -1},  // digits by value
    {"IMG_9", "IMG_10", -1},          // a longer run is a larger value
    {"IMG_010", "IMG_9", 1},          // leading zeros do not make it smaller
    {"IMG_007", "IMG_7", -1},         // equal values: byte order, '0' before '7'
    {"0", "00", -1},                  // zero padded to different lengths
    {"a01b", "a1c", -1},              // equal padded values: the text after decides
    {"x2y", "x10", -1},
    {"img_3", "IMG_2", 1},    // case is not looked at
    {"apple", "Banana", -1},  // where byte order says the opposite
    {"Photo", "photo", -1},   // equal but for case: byte order
    {"photo", "photo", 0},
    {"", "", 0},
    {"", "a", -1},
    {"IMG", "IMG_1", -1},                                     // a name before its continuation
    {"a.jpg", "a1.jpg", -1},                                  // '.' before digits
    {"a_b", "ab", -1},                                        // signs below 'a' stay before letters
    {"1", "a", -1},                                           // digits before letters
    {"Z", "_", 1},                                            // as 'z', after '_'
    {"n99999999999999999999", "n100000000000000000000", -1},  // beyond 64 bits
    {"n100000000000000000001", "n100000000000000000000", 1},
    {"v1.10", "v1.9", 1},             // each run on its own
    {"\xC3\xA9t\xC3\xA9", "zoo", 1},  // other bytes: unsigned, after ASCII
};

TEST(NameOrder, Table) {
    for (const Case& c : kCases) {
        EXPECT_EQ(pelraw::compare_names(c.a, c.b), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(pelraw::compare_names(c.b, c.a), -c.order) << c.b << " / " << c.a;
    }
}

// Every name of the list sorts before every later one, so sorting any arrangement of it gives
// the list back.
TEST(NameOrder, IsATotalOrderOverAMixedFolder) {
    const std::vector<std::string> ordered = {
        "0",        "00",      "1",      "01a",     "1a",      "2",      "10",
        "a.jpg",    "a1.jpg",  "a2.jpg", "a10.jpg", "a_b",     "ab",     "IMG",
        "IMG_1",    "img_1",   "IMG_02", "IMG_2",   "img_2",   "IMG_3",  "IMG_10",
        "IMG_010a", "IMG_10b", "Photo",  "photo",   "Photo 2", "photo2", "photo10",
    };
    for (size_t i = 0; i < ordered.size(); i++)
        for (size_t j = 0; j < ordered.size(); j++)
            EXPECT_EQ(pelraw::compare_names(ordered[i], ordered[j]), (i > j) - (i < j))
                << ordered[i] << " / " << ordered[j];
    std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + 11, shuffled.end());
    std::sort(shuffled.begin(), shuffled.end(), pelraw::name_before);
    EXPECT_EQ(shuffled, ordered);
}

}  // namespace
