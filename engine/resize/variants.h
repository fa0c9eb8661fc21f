// Resized JPEG files written beside each JPEG input, or in the output folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/output_folder.h"
#include "engine/base/partial_files.h"
#include "engine/image/picture.h"
#include "engine/report/outcome.h"

namespace pelraw {

// The outputs of the jobs a run planned, each with the input it belongs to. Jobs are planned
// on the run's thread in input order, so the first input to claim an output keeps it, on any
// number of threads, and a later one with the same output is skipped saying so.
class ReservedOutputs {
public:
    // Claims the outputs `leaves` of the open folder `folder` for `input`: "" when all were
    // free (they are the input's now), else the input holding one of them.
    std::string claim(int folder, const std::vector<std::string>& leaves, const std::string& input);

private:
    std::map<std::tuple<dev_t, ino_t, std::string>, std::string> owners_;
};

// What the run asks for one input: its name, the options and identification's size.
struct VariantRequest {
    std::string input_name;       // as the run names it
    std::string fallback_folder;  // where a file given by name alone is looked for when gone
    OutputPlacement placement;
    bool force = false;  // make the series even when its base thumbnail exists
    int raw_width = 0, raw_height = 0;
    bool custom = false;     // one output of the given width (-R) instead of the series
    std::string width_text;  // the -R text, as given
    int quality = 95;
    bool rgb = false;
    bool no_enlarging = false;
    bool long_edge = false;  // the sizes measure the longer side as shown (-E), not the width
    // An input another decoder makes a picture of (a camera raw file, a HEIF, TIFF, PNG or WebP
    // image): its name ends in an extension of this length (0: none), and its source is a
    // picture the caller decodes or a stream the caller gives.
    bool decoded_input = false;
    size_t extension_length = 0;
    ReservedOutputs* reserved = nullptr;  // the run's, when it has several inputs
};

// Everything the work on one JPEG input needs, by value: it may run on another thread while
// the engine goes on with later inputs, so it reads nothing of the engine's state.
struct VariantJob {
    std::string input_name;  // as the run names the input, for messages
    std::string base;        // output names start so
    std::string first_name;  // the custom output, or the base thumbnail of the series
    int first_width = 0;
    OwnedFd folder;                      // where every output of the job is made
    Existing existing = Existing::keep;  // replace: the question allowed it
    bool custom = false;
    int raw_width = 0, raw_height = 0;  // identification's size: notices, the series' sizes
    int quality = 0;
    bool rgb = false;
    bool no_enlarging = false;  // a narrower source is written at its own size
    bool long_edge = false;     // the sizes measure the longer side, not the width
    int kept_width = 0;         // that size, once the decoded frame showed it
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source{nullptr, std::fclose};
    Picture picture;                    // the decoded source (RGB) when there is no stream
    std::vector<uint8_t> source_bytes;  // what `source` reads when it reads from memory
    std::vector<uint8_t> exif;          // an EXIF payload the outputs carry instead of the source's
    std::vector<std::vector<uint8_t>> xmp, icc;  // with `picture`: its XMP and ICC segments
    std::string remark;                          // how the source was made, for the outcome
    // Makes `picture` where the job runs (a decode the caller prepared); false with the
    // outcome noted. The caller's work of one input can so overlap with the next one's.
    std::function<bool(VariantJob&)> make_picture;
    // Hands the source's rows to the sink where the job runs, so they are averaged into the
    // outputs as they are decoded; false with the outcome noted, unless the sink refused the
    // picture (then the job notes it).
    std::function<bool(VariantJob&, RgbRows&)> stream_picture;
    // Makes `picture` another way when `source` turns out not to decode (a camera's damaged
    // preview: its raw data instead); may be empty.
    std::function<bool(VariantJob&)> fallback_picture;
    InputOutcome outcome;
};

// The engine-thread half of the step: checks the input, claims its outputs for the run, posts
// the started notice and asks before an existing output (a file, a link) is replaced. Takes over
// `source` (the open input, or null to open it by name). Null when there is nothing to decode; the
// reason is then in `outcome`, which the job otherwise starts from.
std::unique_ptr<VariantJob> plan_variants(const VariantRequest& request, std::FILE* source,
                                          InputOutcome& outcome);

// The other half, on any thread: decodes, resamples and writes; notes the job's outcome.
void run_variant_job(VariantJob& job);

// Writes the size variants of an input (names ending in .jpg or .jpeg, any case), decoding
// `source` (the input, still open, taken over) or, when null, the file named by the input.
// Notes what became of it in `outcome`. Both halves at once, on the calling thread.
void generate_variants(const VariantRequest& request, std::FILE* source, InputOutcome& outcome);

// The side of a picture the chosen sizes measure: its width, or with `long_edge` its longer
// side (a turn by the orientation leaves the longer side longer, so the stored picture's does).
int measured_side(bool long_edge, int width, int height);

// The largest size a request asks for, measured as `measured_side` says: its custom size (0
// when refused), or the largest of the series its source gets.
int widest_output(const VariantRequest& request);

// True when `path` names a file this step writes ("_res<digits>.jpg", "_tn<digits>.jpg"), or
// one of its temporary files.
bool is_generated_name(const char* path);

// Length of a JPEG extension (".jpg" or ".jpeg" in any case) ending `path`, else 0.
size_t jpeg_extension_length(const char* path);

// The width a -R text asks for, rounded up to even, or 0 when the text is not plain decimal
// digits giving 1 to 65500.
int custom_variant_width(const char* text);

}  // namespace pelraw
