// Writes the identification fuzzer's seed corpus into the folder given as argument.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/common/test_files.h"
#include "tests/fuzz/container_seeds.h"
#include "tests/engine/fixtures/early_files.h"
#include "tests/engine/fixtures/image_files.h"
#include "tests/engine/fixtures/ljpeg_files.h"
#include "tests/engine/fixtures/ljpeg_writer.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/packed_files.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/fixtures/vendor_files.h"

using namespace pelmora_test;

namespace {

TiffIfd raw_directory(uint16_t compression, Bytes strip) {
    TiffIfd ifd;
    ifd.longs(256, {64})
        .longs(257, {48})
        .shorts(258, {12})
        .shorts(259, {compression})
        .shorts(262, {32803})
        .shorts(277, {1})
        .strip(std::move(strip));
    return ifd;
}

Bytes camera_tiff(TiffOrder order) {
    TiffIfd exif;
    exif.rationals(33434, {{1, 250}})
        .rationals(33437, {{28, 10}})
        .shorts(34855, {200})
        .ascii(36867, "2006:05:04 03:02:01")
        .rationals(37386, {{50, 1}})
        .blob(37500, 7, [](uint32_t, TiffOrder o) {
            Bytes note{'N', 'o', 't', 'e', 0, 0};
            put_u16(note, 1, o);
            return note;
        });
    TiffIfd gps;
    gps.bytes(1, {'N', 0}, 2).rationals(2, {{48, 1}, {51, 1}, {30, 1}}).ascii(29, "2006:05:04");
    TiffIfd ifd0;
    ifd0.ascii(271, "Maker Inc.")
        .ascii(272, "Model 7")
        .shorts(274, {6})
        .ascii(305, "Firmware 1")
        .sub_ifds(34665, {exif})
        .sub_ifds(34853, {gps})
        .sub_ifds(330, {raw_directory(1, Bytes(64 * 48 * 3 / 2, 0x5a))});
    return write_tiff({ifd0}, order);
}

Bytes dng() {
    LjpegImage image;
    image.rows = 24;
    image.columns = 32;
    image.components = 2;
    image.samples.assign(24 * 32 * 2, 512);
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, "D")
        .shorts(259, {7})
        .shorts(33421, {2, 2})
        .bytes(33422, {0, 1, 1, 2})
        .rationals(50714, {{64, 1}})
        .longs(50717, {4000})
        .srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}})
        .rationals(50728, {{1, 2}, {1, 1}, {8, 10}})
        .shorts(50712, {0, 100, 4000})
        .strip(write_ljpeg(image));
    return write_tiff({ifd}, TiffOrder::little);
}

Bytes sony() {
    TiffIfd ifd = raw_directory(32767, Bytes(32, 1));
    ifd.ascii(271, "SONY")
        .ascii(272, "DSLR-A100")
        .longs(29184, {8})
        .longs(29185, {64})
        .longs(29217, {0x1234})
        .shorts(28688, {100, 200, 300, 400});
    return write_tiff({ifd}, TiffOrder::big);
}

// Uncompressed DNG strips: a 12-bit mosaic with margins and a 16-bit full-colour picture,
// so that the decode fuzzer starts from files that reach the loaders and the writer.
Bytes plain_dng(int samples, int bits) {
    const int width = 32, height = 24;
    Bytes strip(static_cast<size_t>(width) * height * samples * bits / 8);
    for (size_t i = 0; i < strip.size(); i++) strip[i] = static_cast<uint8_t>(i * 37 + 11);
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .ascii(272, "Plain")
        .longs(256, {width})
        .longs(257, {height})
        .shorts(258, std::vector<uint16_t>(samples, static_cast<uint16_t>(bits)))
        .shorts(259, {1})
        .shorts(277, {static_cast<uint16_t>(samples)})
        .shorts(274, {6})
        .srationals(50721,
                    {{2, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    if (samples == 1)
        ifd.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}).longs(50829, {1, 2, 24, 30});
    ifd.strip(std::move(strip));
    TiffIfd preview;
    preview.longs(256, {16})
        .longs(257, {12})
        .shorts(258, {8, 8, 8})
        .shorts(259, {1})
        .shorts(277, {static_cast<uint16_t>(samples)})
        .strip(Bytes(16 * 12 * samples, 0x40));
    return write_tiff({ifd, preview}, TiffOrder::little);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    Bytes little = camera_tiff(TiffOrder::little);
    write_file(folder + "/camera_little.tif", little);
    write_file(folder + "/camera_big.tif", camera_tiff(TiffOrder::big));
    write_file(folder + "/dng.dng", dng());
    write_file(folder + "/plain_mosaic.dng", plain_dng(1, 12));
    write_file(folder + "/plain_colour.dng", plain_dng(3, 16));
    write_file(folder + "/sony.arw", sony());
    write_file(folder + "/camera.jpg", with_exif(baseline_jpeg(32, 24), little));
    Bytes raw_after_exif = with_exif(Bytes{0xff, 0xd8}, little);
    raw_after_exif.insert(raw_after_exif.end(), 64, 0x12);
    write_file(folder + "/exif_raw.bin", raw_after_exif);
    // Maker notes and vendor directories of every family, well-formed and hostile.
    for (const auto& list : {vendor_raw_files(), hostile_vendor_files()})
        for (const VendorFile& file : list) write_file(folder + "/" + file.name, file.bytes);
    // A camera file for each vendor-compressed loader, whole, cut short and with counts or
    // offsets past the end.
    for (const auto& list : {loader_camera_files(), bad_loader_files()})
        for (const LoaderFile& file : list) write_file(folder + "/" + file.name, file.bytes);
    write_container_seeds(folder);
    // Phase One, Hasselblad and the early cameras, whole and cut short.
    for (const EarlyFile& file : early_seed_files())
        write_file(folder + "/" + file.name, file.bytes);
    // The packed and unpacked loaders' cameras. Files known by their size alone are left out:
    // past the fuzzer's 1 MiB input limit they would only be cut to another size.
    for (const PackedFile& file : packed_camera_files())
        if (file.bytes.size() <= (1u << 20)) write_file(folder + "/" + file.name, file.bytes);
    // Files for each lossless-JPEG based loader, well-formed and damaged.
    for (const auto& list : {ljpeg_camera_files(), damaged_ljpeg_camera_files()})
        for (const CameraFile& file : list) write_file(folder + "/" + file.name, file.bytes);
    // The image formats: each layout a decoder takes, with metadata, small.
    const ImageMetadata metadata{exif_tiff(6), Bytes{'<', 'x', '/', '>'}, {}};
    const TestImage rgb = photo_image(24, 16), deep = photo_image(12, 8, 16);
    write_file(folder + "/image.png", png_file(rgb, metadata));
    write_file(folder + "/image16.png", png_file(deep));
    write_file(folder + "/image_alpha.png", png_file(flat_image(8, 8, {10, 20, 30, 128})));
    write_file(folder + "/image_interlaced.png", png_file(rgb, {}, true));  // held whole
    write_file(folder + "/image.tif", tiff_file({rgb, flat_image(4, 4, {9, 9})}, metadata));
    write_file(folder + "/image16.tif", tiff_file({deep}, {}, 8));                  // deflate
    write_file(folder + "/photo.tif", tiff_photo_file(rgb, {.big_endian = true}));  // EXIF, GPS
    write_file(folder + "/image.webp", webp_file({rgb}, metadata));
    write_file(folder + "/animation.webp",
               webp_file({flat_image(8, 8, {200, 0, 0}), flat_image(8, 8, {0, 0, 200})}));
    write_file(folder + "/image.heic",
               heif_file(photo_image(64, 32), {.orientation = 6, .nclx_primaries = 12}, metadata));
    return 0;
}
