// Raw decoding benchmark: a 24-megapixel 12-bit mosaic DNG of a photo-like scene, made here,
// decoded by the pelraw program with the default options (8-bit PPM), with "-q 0", with
// "-T -4" and as raw document ("-D -4"), each with one thread and with every core, beside
// the floor any decoder pays: reading the file and the simplest bilinear pass. The same picture
// as a DNG of lossless-JPEG tiles and as a Nikon compressed file (the slowest vendor-compressed
// loader) is loaded with "-D -4" beside the uncompressed one. Prints times, peak memory and the
// ratios the goals are stated in. Not a test.
//
//   raw_bench PELRAW [rounds] [width height]      defaults: 2 rounds, 6000 x 4000
//   raw_bench --write FILE [width height]          only writes the DNG (for profiling)
//   raw_bench --write-tiles FILE [width height]    the same as lossless-JPEG tiles
//   raw_bench PELRAW --folder [rounds] [width height]
//                                                  the main job over a folder of six raw
//                                                  files (-X decode and -X preview, width
//                                                  1200, quality 90)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/ljpeg_writer.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/tiff_writer.h"

extern char** environ;

using namespace pelmora_test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRggb = 0x94949494;

int site_colour(int row, int col) { return kRggb >> ((((row << 1) & 14) | (col & 1)) << 1) & 3; }

// Smooth colour fields, hard-edged shapes and sensor noise, 12 bits per site.
std::vector<uint16_t> make_mosaic(int height, int width) {
    std::vector<uint16_t> plane(static_cast<size_t>(height) * width);
    unsigned seed = 1;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            int colour = site_colour(r, c);
            double base[3] = {0.45 + 0.3 * std::sin(r / 97.0) * std::cos(c / 143.0),
                              0.5 + 0.25 * std::cos(c / 143.0), 0.4 + 0.3 * std::sin(r / 97.0)};
            double v = base[colour];
            if ((r / 250 + c / 250) % 7 == 0) v = colour == 0 ? 0.9 : colour == 1 ? 0.5 : 0.1;
            seed = seed * 1103515245u + 12345u;
            int noisy = static_cast<int>(v * 4000) + static_cast<int>(seed >> 28) - 8;
            plane[static_cast<size_t>(r) * width + c] =
                static_cast<uint16_t>(std::clamp(noisy, 0, 4095));
        }
    return plane;
}

// The directory both bench DNGs share: an RGGB mosaic of 12-bit values with an identity matrix.
TiffIfd bench_ifd(int width, int height, uint16_t bits, uint16_t compression) {
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Pelcam")
        .ascii(272, "Bench 24")
        .longs(256, {uint32_t(width)})
        .longs(257, {uint32_t(height)})
        .shorts(258, {bits})
        .shorts(259, {compression})
        .shorts(277, {1})
        .shorts(33421, {2, 2})
        .bytes(33422, {0, 1, 1, 2})
        .longs(50717, {4095})
        .srationals(50721,
                    {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    return ifd;
}

// A full-size JPEG preview, as cameras store beside the raw data: a second directory.
std::vector<TiffIfd> with_preview(TiffIfd raw, const Bytes& preview, int width, int height) {
    std::vector<TiffIfd> ifds = {std::move(raw)};
    if (preview.empty()) return ifds;
    TiffIfd jpeg;
    jpeg.longs(256, {uint32_t(width)}).longs(257, {uint32_t(height)}).shorts(258, {8, 8, 8});
    jpeg.shorts(259, {6}).shorts(277, {3}).offset_to(513, preview);
    jpeg.longs(514, {static_cast<uint32_t>(preview.size())});
    ifds.push_back(std::move(jpeg));
    return ifds;
}

void write_dng(const std::string& path, const std::vector<uint16_t>& plane, int height, int width,
               const Bytes& preview = {}) {
    Bytes data;
    data.reserve(plane.size() * 2);
    for (uint16_t v : plane) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
    }
    TiffIfd ifd = bench_ifd(width, height, 16, 1);
    ifd.strip(std::move(data));
    write_file(path, write_tiff(with_preview(ifd, preview, width, height), TiffOrder::little));
}

// The same picture in lossless-JPEG tiles of 256 x 256 sites, the right and bottom ones
// padded with the picture's edge.
void write_ljpeg_dng(const std::string& path, const std::vector<uint16_t>& plane, int height,
                     int width, const Bytes& preview = {}) {
    constexpr int kTile = 256;
    std::vector<Bytes> tiles;
    for (int ty = 0; ty < height; ty += kTile)
        for (int tx = 0; tx < width; tx += kTile) {
            LjpegImage image;
            image.precision = 12;
            image.rows = image.columns = kTile;
            image.samples.reserve(kTile * kTile);
            for (int r = ty; r < ty + kTile; r++)
                for (int c = tx; c < tx + kTile; c++)
                    image.samples.push_back(
                        plane[static_cast<size_t>(std::min(r, height - 1)) * width +
                              std::min(c, width - 1)]);
            tiles.push_back(write_ljpeg(image));
        }
    auto offsets_and_tiles = [&tiles](uint32_t position, TiffOrder order) {
        Bytes out;
        uint32_t at = position + 4 * static_cast<uint32_t>(tiles.size());
        for (const Bytes& t : tiles) {
            put_u32(out, at, order);
            at += static_cast<uint32_t>(t.size());
        }
        for (const Bytes& t : tiles) out.insert(out.end(), t.begin(), t.end());
        while (out.size() % 4) out.push_back(0);
        return out;
    };
    std::vector<uint32_t> counts;
    for (const Bytes& t : tiles) counts.push_back(static_cast<uint32_t>(t.size()));
    TiffIfd ifd = bench_ifd(width, height, 12, 7);
    ifd.longs(322, {kTile}).longs(323, {kTile}).blob(324, 4, offsets_and_tiles).longs(325, counts);
    write_file(path, write_tiff(with_preview(ifd, preview, width, height), TiffOrder::little));
}

// The floor: the simplest bilinear pass, each missing colour the mean of its neighbours of
// that colour in the 3 x 3 window, into an RGB picture.
double bilinear_floor_seconds(const std::vector<uint16_t>& plane, int height, int width) {
    std::vector<uint16_t> rgb(static_cast<size_t>(height) * width * 3);
    auto start = Clock::now();
    for (int r = 1; r < height - 1; r++)
        for (int c = 1; c < width - 1; c++) {
            unsigned sum[3] = {}, count[3] = {};
            for (int y = r - 1; y <= r + 1; y++)
                for (int x = c - 1; x <= c + 1; x++) {
                    int colour = site_colour(y, x);
                    sum[colour] += plane[static_cast<size_t>(y) * width + x];
                    count[colour]++;
                }
            uint16_t* out = &rgb[(static_cast<size_t>(r) * width + c) * 3];
            for (int k = 0; k < 3; k++) out[k] = static_cast<uint16_t>(sum[k] / count[k]);
        }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    volatile uint16_t keep = rgb[rgb.size() / 2];
    (void)keep;
    return seconds;
}

// Reading the whole file in large blocks: what any decoder pays before its first sample.
double read_seconds(const std::string& path) {
    std::vector<uint8_t> block(1 << 20);
    auto start = Clock::now();
    int fd = open(path.c_str(), O_RDONLY);
    size_t total = 0;
    for (ssize_t got; fd >= 0 && (got = read(fd, block.data(), block.size())) > 0;) total += got;
    if (fd >= 0) close(fd);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    volatile size_t keep = total;
    (void)keep;
    return seconds;
}

struct Figures {
    double seconds = 1e30;
    long peak_kb = 0;
};

// This process's environment with PELRAW_THREADS set, for a child.
class ThreadsEnvironment {
public:
    explicit ThreadsEnvironment(int threads)
        : variable_("PELRAW_THREADS=" + std::to_string(threads)) {
        for (char** e = environ; *e; e++)
            if (std::string(*e).rfind("PELRAW_THREADS=", 0) != 0) entries_.push_back(*e);
        entries_.push_back(variable_.data());
        entries_.push_back(nullptr);
    }
    char* const* get() { return entries_.data(); }

private:
    std::string variable_;
    std::vector<char*> entries_;
};

// One run of the program with PELRAW_THREADS set; the best of `rounds`.
Figures run_pelraw(const std::string& program, std::vector<std::string> arguments, int threads,
                   int rounds) {
    Figures best;
    ThreadsEnvironment environment(threads);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (int round = 0; round < rounds; round++) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        auto start = Clock::now();
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(),
                        environment.get()) != 0) {
            std::perror(program.c_str());
            std::exit(1);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        posix_spawn_file_actions_destroy(&actions);
        best.seconds = std::min(best.seconds, seconds);
        best.peak_kb = std::max(best.peak_kb, usage.ru_maxrss);
    }
    return best;
}

// One run with -v, each progress line stamped as it arrives: a line starts a stage, the next
// line (or the end) ends it. The stage is named by the line's first words.
struct Stage {
    std::string name;
    double seconds;
};

std::vector<Stage> stage_times(const std::string& program, const std::string& dng, int threads) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    ThreadsEnvironment environment(threads);
    std::vector<std::string> arguments = {program, "-v", dng};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    auto start = Clock::now();
    pid_t child = 0;
    int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    std::vector<Stage> stages;
    std::string name = "(start-up)";
    double since = 0;
    std::FILE* lines = fdopen(pipe_ends[0], "r");
    char line[512];
    while (spawned == 0 && lines && std::fgets(line, sizeof line, lines)) {
        if (std::islower(static_cast<unsigned char>(line[0]))) continue;  // a continued line
        double now = std::chrono::duration<double>(Clock::now() - start).count();
        stages.push_back({name, now - since});
        std::string text(line);
        size_t cut = text.rfind("Loading", 0) == 0 ? 7 : text.find_first_of(" .\n");
        name = text.substr(0, std::min(cut, size_t{24}));
        since = now;
    }
    if (lines) std::fclose(lines);
    int status = 0;
    if (spawned == 0) waitpid(child, &status, 0);
    double end = std::chrono::duration<double>(Clock::now() - start).count();
    stages.push_back({name, end - since});
    return stages;
}

}  // namespace

// Seconds of a full-size decode of a JPEG file: djpeg when it is installed, else the
// test decoder (libjpeg to RGB), in this process.
double jpeg_decode_seconds(const std::string& path, int rounds) {
    double best = 1e30;
    const bool djpeg = std::system("command -v djpeg >/dev/null 2>&1") == 0;
    for (int round = 0; round < rounds; round++) {
        auto start = Clock::now();
        if (djpeg) {
            const std::string command = "djpeg -outfile /dev/null '" + path + "'";
            if (std::system(command.c_str()) != 0) return 0;
        } else {
            decode_jpeg_file(path);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The main job over a folder of six raw files: two uncompressed DNGs and two of lossless-JPEG
// tiles (all four with a full-size JPEG preview) and two Nikon compressed files.
// The six files: two uncompressed DNGs and two of lossless-JPEG tiles (all four with a
// full-size JPEG preview) and two Nikon compressed files; and the preview alone.
std::vector<std::string> folder_files(const std::string& dir) {
    std::vector<std::string> files;
    for (int i = 1; i <= 2; i++)
        for (const char* name : {"plain_", "tiles_", "nikon_"})
            files.push_back(dir + "/" + name + std::to_string(i) +
                            (name[0] == 'n' ? ".nef" : ".dng"));
    return files;
}

void write_folder(const std::string& dir, const std::string& preview_file, int width, int height) {
    std::vector<uint16_t> plane = make_mosaic(height, width);
    JpegSpec spec;
    spec.width = width, spec.height = height, spec.quality = 92;
    const Bytes preview = make_jpeg(spec);
    write_file(preview_file, preview);
    const std::vector<std::string> files = folder_files(dir);
    for (size_t i = 0; i < files.size(); i += 3) {
        write_dng(files[i], plane, height, width, preview);
        write_ljpeg_dng(files[i + 1], plane, height, width, preview);
        write_file(files[i + 2], nikon_camera_file(uint32_t(width), uint32_t(height), plane));
    }
}

// The measuring half, in a process of its own that holds no picture: a spawned child's peak
// counts its parent's memory at the spawn.
int measure_folder(const std::string& program, const std::string& dir,
                   const std::string& preview_file, int rounds, int width, int height) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<std::string> files = folder_files(dir);
    const double count = double(files.size());
    const double picture_mb = double(width) * height * 8 / 1e6;
    std::printf(
        "Folder of %zu raw files of %d x %d (4 with a full-size JPEG preview), width 1200, "
        "quality 90, best of %d rounds, %d cores\n\n",
        files.size(), width, height, rounds, cores);
    const std::vector<std::string> job = {"-i", "-v", "-F", "-Q", "90", "-O", "rgb", "-R", "1200"};
    // Each round on a folder without outputs: an existing one would be kept, not made.
    auto folder_run = [&](const std::string& mode, int threads) {
        std::vector<std::string> arguments = job;
        arguments.insert(arguments.end(), {"-X", mode, "-L", dir});
        Figures best;
        for (int round = 0; round < rounds; round++) {
            for (const std::string& file : files)
                std::remove((file.substr(0, file.rfind('.')) + "_res1200.jpg").c_str());
            const Figures one = run_pelraw(program, arguments, threads, 1);
            best.seconds = std::min(best.seconds, one.seconds);
            best.peak_kb = std::max(best.peak_kb, one.peak_kb);
        }
        return best;
    };
    const Figures decode_one = folder_run("decode", 1), decode_all = folder_run("decode", cores);
    const Figures preview_all = folder_run("preview", cores);
    Figures full_one, full_all;
    full_one.seconds = full_all.seconds = 0;
    for (const std::string& file : files) {
        // The decoded image goes beside the file and is simply replaced.
        const Figures one = run_pelraw(program, {"-w", file}, 1, rounds);
        const Figures all = run_pelraw(program, {"-w", file}, cores, rounds);
        full_one.seconds += one.seconds, full_all.seconds += all.seconds;
        full_all.peak_kb = std::max(full_all.peak_kb, all.peak_kb);
    }
    const double djpeg = jpeg_decode_seconds(preview_file, rounds);
    std::printf("%-34s %12s %12s %10s\n", "", "s per file", "1 thread", "peak MB");
    std::printf("%-34s %12.3f %12.3f %10.0f\n", "-X decode (all files)", decode_all.seconds / count,
                decode_one.seconds / count, decode_all.peak_kb / 1000.0);
    std::printf("%-34s %12.3f %12s %10.0f\n", "-X preview (4 previews, 2 decoded)",
                preview_all.seconds / count, "", preview_all.peak_kb / 1000.0);
    std::printf("%-34s %12.3f %12.3f %10.0f\n", "full default decode (-w FILE)",
                full_all.seconds / count, full_one.seconds / count, full_all.peak_kb / 1000.0);
    std::printf("%-34s %12.3f\n\n", "preview JPEG decode alone (djpeg)", djpeg);
    // The folder's preview files are two thirds of it: their share is compared with djpeg.
    const double preview_per_file =
        (preview_all.seconds - 2 * decode_all.seconds / count) / (count - 2);
    std::printf(
        "Goals: -X decode <= 0.4x the full decode per file (%.2fx); all cores >= 1.7x one thread "
        "(%.2fx); -X preview <= 1.3x djpeg of the preview per file (%.2fx); peak <= 2 pictures "
        "of %.0f MB (%.2f pictures)\n",
        decode_all.seconds / full_all.seconds, decode_one.seconds / decode_all.seconds,
        preview_per_file / djpeg, picture_mb, decode_all.peak_kb / 1000.0 / picture_mb);
    return 0;
}

// Writes the folder, then measures it from a fresh small process.
int folder_bench(const std::string& program, int rounds, int width, int height) {
    TempDir dir, previews;
    const std::string preview_file = previews.file("preview.jpg");
    write_folder(dir.path().string(), preview_file, width, height);
    std::vector<std::string> arguments = {"/proc/self/exe",      program,
                                          "--measure-folder",    dir.path().string(),
                                          preview_file,          std::to_string(rounds),
                                          std::to_string(width), std::to_string(height)};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("raw_bench");
        return 1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: raw_bench PELRAW [rounds] [width height]\n");
        return 1;
    }
    const std::string mode = argv[1];
    if ((mode == "--write" || mode == "--write-tiles") && argc > 2) {
        const int width = argc > 4 ? std::atoi(argv[3]) : 6000;
        const int height = argc > 4 ? std::atoi(argv[4]) : 4000;
        const std::vector<uint16_t> plane = make_mosaic(height, width);
        if (mode == "--write")
            write_dng(argv[2], plane, height, width);
        else
            write_ljpeg_dng(argv[2], plane, height, width);
        return 0;
    }
    const std::string program = argv[1];
    if (argc > 7 && std::string(argv[2]) == "--measure-folder")
        return measure_folder(program, argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]),
                              std::atoi(argv[7]));
    if (argc > 2 && std::string(argv[2]) == "--folder") {
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        const int width = argc > 5 ? std::atoi(argv[4]) : 6000;
        const int height = argc > 5 ? std::atoi(argv[5]) : 4000;
        return folder_bench(program, rounds, width, height);
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const int width = argc > 4 ? std::atoi(argv[3]) : 6000;
    const int height = argc > 4 ? std::atoi(argv[4]) : 4000;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    TempDir dir;
    const std::string dng = dir.file("bench.dng");
    std::vector<uint16_t> plane = make_mosaic(height, width);
    write_dng(dng, plane, height, width);
    const std::string ljpeg_dng = dir.file("bench_ljpeg.dng");
    write_ljpeg_dng(ljpeg_dng, plane, height, width);
    const double buffer_mb = double(width) * height * 8 / 1e6;
    std::printf(
        "%d x %d 12-bit mosaic DNG, %.0f MB picture buffer, best of %d rounds, %d cores\n\n", width,
        height, buffer_mb, rounds, cores);

    double read = 1e30, bilinear = 1e30;
    for (int round = 0; round < rounds; round++) {
        read = std::min(read, read_seconds(dng));
        bilinear = std::min(bilinear, bilinear_floor_seconds(plane, height, width));
    }
    const double floor = read + bilinear;
    std::printf("%-34s %10.3f s\n", "file read alone", read);
    std::printf("%-34s %10.3f s\n", "simplest bilinear pass", bilinear);
    std::printf("%-34s %10.3f s\n\n", "floor (read + bilinear)", floor);

    struct Row {
        const char* label;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        {"-D -4 (load and write)", {"-D", "-4"}},
        {"-q 0 (bilinear)", {"-q", "0"}},
        {"default (AHD), 8-bit PPM", {}},
        {"-T -4 (AHD), 16-bit TIFF", {"-T", "-4"}},
    };
    std::printf("%-26s %12s %12s %12s %12s %10s\n", "decode", "1 thread s", "all cores s",
                "speed-up", "x floor", "peak/buf");
    Figures ahd_one, ahd_all, bilinear_all, document_one, document_all;
    for (const Row& row : rows) {
        std::vector<std::string> arguments = row.options;
        arguments.push_back(dng);
        Figures one = run_pelraw(program, arguments, 1, rounds);
        Figures all = run_pelraw(program, arguments, cores, rounds);
        std::printf("%-26s %12.3f %12.3f %11.2fx %11.2fx %9.2fx\n", row.label, one.seconds,
                    all.seconds, one.seconds / all.seconds, all.seconds / floor,
                    all.peak_kb / 1000.0 / buffer_mb);
        if (row.options.empty()) ahd_one = one, ahd_all = all;
        if (!row.options.empty() && row.options[0] == std::string("-D"))
            document_one = one, document_all = all;
        if (row.options.size() == 2 && row.options[1] == "0") bilinear_all = all;
    }

    double ljpeg_read = 1e30;
    for (int round = 0; round < rounds; round++)
        ljpeg_read = std::min(ljpeg_read, read_seconds(ljpeg_dng));
    const Figures ljpeg_one = run_pelraw(program, {"-D", "-4", ljpeg_dng}, 1, rounds);
    const Figures ljpeg_all = run_pelraw(program, {"-D", "-4", ljpeg_dng}, cores, rounds);
    std::printf("\n%-26s %12s %12s %12s %12s\n", "lossless-JPEG tiles", "1 thread s", "all cores s",
                "x read", "x uncompr.");
    std::printf("%-26s %12.3f %12.3f %11.2fx %11.2fx\n", "-D -4 (load and write)",
                ljpeg_one.seconds, ljpeg_all.seconds, ljpeg_all.seconds / ljpeg_read,
                ljpeg_all.seconds / document_all.seconds);
    // A compressed loader reads its bit stream in one pass on one thread: the ratio to the
    // uncompressed load of the same picture is its whole cost.
    const std::string nef = dir.file("bench.nef");
    write_file(
        nef, nikon_camera_file(static_cast<uint32_t>(width), static_cast<uint32_t>(height), plane));
    const Figures nikon = run_pelraw(program, {"-D", "-4", nef}, cores, rounds);
    std::printf("%-26s %12s %12.3f %12s %11.2fx\n", "-D -4 Nikon compressed", "", nikon.seconds, "",
                nikon.seconds / document_all.seconds);
    std::printf(
        "\nGoals: all cores >= 1.8x one thread (AHD: %.2fx); -q 0 <= 1.5x floor (%.2fx); "
        "AHD <= 6x floor (%.2fx); peak <= 2.5x buffer (%.2fx); lossless-JPEG -D -4 <= 3x "
        "uncompressed (one thread %.2fx, all cores %.2fx)\n",
        ahd_one.seconds / ahd_all.seconds, bilinear_all.seconds / floor, ahd_all.seconds / floor,
        ahd_all.peak_kb / 1000.0 / buffer_mb, ljpeg_one.seconds / document_one.seconds,
        ljpeg_all.seconds / document_all.seconds);

    std::vector<Stage> one = stage_times(program, dng, 1), all = stage_times(program, dng, cores);
    double total_one = 0, total_all = 0;
    for (const Stage& stage : one) total_one += stage.seconds;
    for (const Stage& stage : all) total_all += stage.seconds;
    std::printf("\nDefault decode by stage (-v lines stamped as they arrive)\n\n");
    std::printf("%-26s %12s %8s %12s %8s %10s\n", "stage", "1 thread s", "share", "all cores s",
                "share", "speed-up");
    for (size_t i = 0; i < one.size() && i < all.size(); i++)
        std::printf("%-26s %12.3f %7.0f%% %12.3f %7.0f%% %9.2fx\n", one[i].name.c_str(),
                    one[i].seconds, 100 * one[i].seconds / total_one, all[i].seconds,
                    100 * all[i].seconds / total_all, one[i].seconds / all[i].seconds);
    return 0;
}
