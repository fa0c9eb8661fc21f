// SHA-256 for tests that pin whole outputs by their digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmora_test {

class Sha256 {
public:
    Sha256();
    Sha256& update(const void* data, size_t size);
    std::array<uint8_t, 32> digest();  // once; the object is spent after it

private:
    void block(const uint8_t* bytes);
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pending_size_ = 0;
    uint64_t total_ = 0;
};

// The digest in lower-case hexadecimal, 64 digits.
std::string sha256_hex(const void* data, size_t size);
std::string sha256_hex(const std::vector<uint8_t>& bytes);
std::string sha256_hex(const std::string& text);

}  // namespace pelmora_test
