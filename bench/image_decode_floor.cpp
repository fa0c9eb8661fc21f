// The floor of the image formats' bench: each file decoded whole by its own library (HEIF to
// interleaved RGB, a TIFF's strips read row by row), nothing else. Prints nothing; timed from
// outside like the other tools.
#include <libheif/heif.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool decode_heif(const char* path) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context.get(), path, nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return false;
    heif_image* image = nullptr;
    const bool decoded =
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code == heif_error_Ok;
    heif_image_release(image);
    heif_image_handle_release(handle);
    return decoded;
}

bool decode_tiff(const char* path) {
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path, "r"), TIFFClose);
    if (!tiff) return false;
    uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff.get())));
    for (uint32_t y = 0; y < height; y++)
        if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; i++) {
        const char* path = argv[i];
        const size_t length = std::strlen(path);
        const bool heif = length > 5 && std::strcmp(path + length - 5, ".heic") == 0;
        if (!(heif ? decode_heif(path) : decode_tiff(path))) {
            std::fprintf(stderr, "%s: does not decode\n", path);
            failures++;
        }
    }
    return failures ? 1 : 0;
}
