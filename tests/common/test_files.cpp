/*
 * Shared test helpers: a temporary folder deleted with everything in it when the object is
 * destroyed, a scope guard that switches the working folder and restores the previous one,
 * whole-file binary reads and writes, the names in a folder, and a capture of whatever a callback
 * writes to a C stream. Both guards change state in the constructor and undo it in the destructor.
 * The destructors pass an error_code, so cleanup never throws.
 */
#include "tests/common/test_files.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pelmora_test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing six X characters in the buffer itself, so after success
    // pattern holds the created folder's name. A failure throws instead of leaving path_ empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

WorkingFolder::WorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> file_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string written_to_memory(const std::function<void(std::FILE*)>& write) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream allocates text and sets size only once the stream is flushed or closed. The
    // string is therefore copied after fclose, and the buffer is freed after that. If the stream
    // cannot be opened, the result is an empty string.
    std::FILE* out = open_memstream(&text, &size);
    if (!out) return {};
    write(out);
    std::fclose(out);
    std::string written(text, size);
    std::free(text);
    return written;
}

}  // namespace pelmora_test
