// Seeds for the vendor containers: one well-formed file of each, written by the fixture writers.
#include "tests/fuzz/container_seeds.h"

#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/fixtures/foveon_writer.h"
#include "tests/engine/fixtures/tiff_writer.h"

namespace pelmora_test {

namespace {

// Builds a CIFF file from nested heaps: the property heap and the shot heap are made first, then
// both sit in the top-level heap beside the make and model record, and crw_file wraps that heap.
Bytes crw_seed() {
    Bytes exposure = {0, 0, 0, 0, 0, 0, 0xa0, 0x40, 0, 0, 0xc0, 0x40};
    // Each record is a tag with its bytes. The 0x2007 record holds only the JPEG start and end
    // markers, and the 0x5029 record carries no bytes, only its third field.
    Bytes props = ciff_heap({{0x1031, {0, 0, 0x60, 0x09, 0x40, 0x06}},
                             {0x1818, exposure},
                             {0x2007, {0xff, 0xd8, 0xff, 0xd9}},
                             {0x5029, {}, 0x00200002}});
    Bytes shot = ciff_heap({{0x102a, ciff_shot_info(160, 192, 160, 6)},
                            {0x0032, Bytes(768, 4)},
                            {0x10a9, Bytes(100, 3)},
                            {0x1030, {0, 0, 8, 0, 8, 0, 1, 0, 0, 0, 10, 0}}});
    return crw_file(ciff_heap({{0x080a, ciff_make_and_model("Canon", "Canon PowerShot G2")},
                               {0x300a, props},
                               {0x300b, shot}}));
}

Bytes mrw_seed() {
    TiffIfd ifd;
    ifd.ascii(271, "Minolta Co., Ltd.").ascii(272, "DiMAGE A200");
    // The TTW block is a big-endian TIFF whose one directory holds TIFF tags 271 and 272 (Make and
    // Model) as text.
    return mrw_file('M',
                    {{"PRD", mrw_prd(1544, 2056)},
                     {"TTW", write_tiff({ifd}, TiffOrder::big)},
                     {"WBG", mrw_wbg()}},
                    64);
}

Bytes raf_seed() {
    TiffIfd ifd;
    ifd.ascii(271, "FUJIFILM").ascii(272, "FinePix S2Pro");
    // The EXIF TIFF rides inside a 16 by 8 baseline JPEG, and raf_file places that JPEG in front
    // of the Fuji directory.
    Bytes jpeg = with_exif(baseline_jpeg(16, 8), write_tiff({ifd}, TiffOrder::big));
    return raf_file(jpeg, fuji_directory(2160, 0x80));
}

Bytes rollei_seed() {
    // The header is plain text, one KEY=value line each, ending at EOHD.
    std::string text =
        "DSC-Image\nDAT=21.03.2005\nTIM=14:05:30\nHDR=256\nX  = 1024\n"
        "Y  = 768\nTX = 8\nTY = 8\nEOHD\n";
    Bytes file(text.begin(), text.end());
    // Zero bytes follow the text up to 512 bytes in all.
    file.resize(512, 0);
    return file;
}

Bytes riff_seed() {
    Bytes header = riff_chunk("avih", Bytes(56, 0));
    Bytes date = riff_date_chunk("Mon Mar 03 10:20:30 2008\n");
    // The date chunk goes after avih, so both end up inside the one hdrl list, which is itself
    // inside the RIFF "AVI " list.
    header.insert(header.end(), date.begin(), date.end());
    return riff_list("RIFF", "AVI ", riff_list("LIST", "hdrl", header));
}

Bytes foveon_seed() {
    // foveon_file returns more than the bytes; only its .file member is kept as the seed.
    return foveon_file({{"IMAG", foveon_image_body(2268, 1512, false)},
                        {"IMA2", foveon_image_body(200, 150, true)},
                        {"CAMF", Bytes(64, 0)},
                        {"PROP", foveon_property_body({{"CAMMANUF", "SIGMA"},
                                                       {"CAMMODEL", "SIGMA SD10"},
                                                       {"ISO", "100"},
                                                       {"EXPTIME", "4000"}})}})
        .file;
}

// Small three-layer files that decode all the way, and damaged ones: a data block whose
// first record runs past its end, a matrix pointing outside it, sections past the file.
std::vector<std::pair<std::string, Bytes>> layer_seeds() {
    // One LayerFile is changed and rewritten for each seed. Each change is undone before the next
    // seed, except the model, which stays "SD9" from the second seed on.
    LayerFile f;
    f.picture = gradient_picture(32, 24);
    f.camf = calibration_block(32, 24);
    std::vector<std::pair<std::string, Bytes>> seeds = {{"layers.x3f", layer_file(f)}};
    f.fixed = true;
    f.model = "SD9";
    seeds.push_back({"layers_fixed.x3f", layer_file(f)});
    f.fixed = false;
    LayerPicture preview = gradient_picture(6, 4);
    // The mask keeps each preview value within 0 to 255, so 0x1234 becomes 0x34.
    for (uint16_t& v : preview.values) v &= 0xFF;
    f.preview_body = image_section_body(6, 4, coded_preview_stream(preview));
    seeds.push_back({"layers_preview.x3f", layer_file(f)});
    f.preview_body.clear();
    // The damage goes into a copy of the good calibration block.
    Bytes block = f.camf;
    block[8] = 0xF0, block[11] = 0x7F;  // first record length past the end
    f.camf = block;
    seeds.push_back({"layers_camf_length.x3f", layer_file(f)});
    // Here the data block is a parameters block with a float matrix block appended after it.
    f.camf = CamfBlock().parameters("WhiteBalanceIlluminants", {{"Auto", "M"}}).bytes();
    Bytes matrix = CamfBlock().floats("M", {3, 3}, std::vector<float>(9, 1)).bytes();
    matrix[24 + 8] = 0xFF, matrix[24 + 9] = 0xFF;  // elements far past the end
    f.camf.insert(f.camf.end(), matrix.begin(), matrix.end());
    seeds.push_back({"layers_camf_index.x3f", layer_file(f)});
    // The good calibration block comes back, so in this seed only the overstated length and the
    // cut stream are wrong.
    f.camf = calibration_block(32, 24);
    f.camf_overstated = 5000;
    f.stream_cut = 200;
    seeds.push_back({"layers_past_end.x3f", layer_file(f)});
    return seeds;
}

}  // namespace

// Every seed is written under `folder` with the extension its container uses.
void write_container_seeds(const std::string& folder) {
    write_file(folder + "/canon.crw", crw_seed());
    write_file(folder + "/minolta.mrw", mrw_seed());
    write_file(folder + "/fuji.raf", raf_seed());
    // The Phase One, Sinar, SMaL and Cine seeds come straight from the fixture writers, with no
    // builder in this file.
    write_file(folder + "/phase_one.iiq", phase_one_file(8,
                                                         {{0x100, 4, 1},
                                                          {0x108, 4, 4108},
                                                          {0x109, 4, 2764},
                                                          {0x10e, 4, 3},
                                                          {0x10f, 4, 0x200},
                                                          {0x301, 64, 0x60}},
                                                         "P 45+ camera"));
    write_file(folder + "/sinar.ia", sinar_file());
    write_file(folder + "/rollei.rdc", rollei_seed());
    write_file(folder + "/video.avi", riff_seed());
    write_file(folder + "/smal6.raw", smal_file(6));
    write_file(folder + "/smal9.raw", smal_file(9));
    write_file(folder + "/phantom.cine", cine_file());
    write_file(folder + "/sigma.x3f", foveon_seed());
    // The layer seeds keep the names layer_seeds gave them.
    for (const auto& [name, file] : layer_seeds()) write_file(folder + "/" + name, file);
}

}  // namespace pelmora_test
