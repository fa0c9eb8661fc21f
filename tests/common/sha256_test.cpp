// The digest the golden table relies on, against the published test vectors.
#include "tests/common/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

using pelmora_test::Sha256;
using pelmora_test::sha256_hex;

namespace {

std::string hex(const std::array<uint8_t, 32>& digest) {
    std::string text;
    for (uint8_t b : digest) text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
    return text;
}

TEST(GoldenSha256, GivesTheStandardVectors) {
    struct Vector {
        std::string message, digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the length no longer fits the block, padding takes a second one.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const Vector& v : vectors) EXPECT_EQ(sha256_hex(v.message), v.digest) << v.message;
}

// A million "a" fed in uneven pieces: blocks that straddle calls and the 64-bit bit count.
TEST(GoldenSha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string chunk(997, 'a');
    Sha256 hash;
    size_t left = 1000000;
    for (size_t piece = 1; left; piece = piece % 997 + 1) {
        const size_t n = std::min(piece, left);
        hash.update(chunk.data(), n);
        left -= n;
    }
    EXPECT_EQ(hex(hash.digest()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
