// RIFF (AVI): chunk lists, searched for the "IDIT" date chunk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Walks a RIFF chunk tree from the current stream position, entering RIFF and LIST chunks and
// acting only on IDIT chunks, whose text date becomes the capture time. One Walk carries depth and
// a chunk countdown through the recursion, and each chunk also takes one entry from the shared
// directory budget, so deep or endless lists stop early.
constexpr int kMaxDepth = 16;
constexpr int kMaxChunks = 10000;  // the date sits in the first header list
constexpr uint32_t kDateCapacity = 64;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Walk {
    int depth = 0;
    // Counted down across the whole walk, not per list.
    int chunks_left = kMaxChunks;
};

// An unknown name yields 12, which is passed on as the month.
int month_index(const char* name) {
    int month = 0;
    while (month < 12 && std::strcmp(name, kMonths[month])) month++;
    return month;
}

// "Wed Jan 10 12:34:56 2007": the weekday is skipped.
void read_date(DecodeState& state, uint32_t size) {
    char text[kDateCapacity + 1] = {};
    read_input(state, text, kDateCapacity);
    // size is below kDateCapacity here, so the cut stays inside the buffer and drops bytes read
    // past the chunk.
    text[size] = 0;
    char weekday[kDateCapacity], month[kDateCapacity];
    std::tm when{};
    TextScanner scan(text);
    if (!scan.word(weekday, sizeof weekday) || !scan.word(month, sizeof month) ||
        !scan.integer(when.tm_mday) || !scan.integer(when.tm_hour) || !scan.literal(':') ||
        !scan.integer(when.tm_min) || !scan.literal(':') || !scan.integer(when.tm_sec) ||
        !scan.integer(when.tm_year))
        return;
    when.tm_mon = month_index(month);
    when.tm_year -= 1900;
    int64_t time = utc_seconds(when);
    // Zero, negative or unrepresentable (-1) results leave capture_time unchanged.
    if (time > 0) state.capture_time = time;
}

void read_chunk(DecodeState& state, Walk& walk) {
    NestingLevel level(walk.depth, kMaxDepth);
    if (walk.chunks_left-- <= 0 || !take_directory_entry(state)) return;
    char id[5] = {};
    read_input(state, id, 4);
    uint32_t size = read_u32(state);
    int64_t start = tell_input(state);
    bool list = !std::strcmp(id, "RIFF") || !std::strcmp(id, "LIST");
    if (list && !level.too_deep()) {
        // A list's end is clamped to the file size, and its 4-byte list type is skipped before its
        // children are read.
        int64_t end = std::min(start + static_cast<int64_t>(size), state.input.size);
        skip_input(state, 4);
        while (tell_input(state) < end && walk.chunks_left > 0) read_chunk(state, walk);
        return;
    }
    if (!std::strcmp(id, "IDIT") && size < kDateCapacity) read_date(state, size);
    // The next chunk follows this one's data, whatever was read of it.
    seek_input(state, start + size);
}

}  // namespace

void read_riff(DecodeState& state) {
    state.input.order = kLittleEndian;
    Walk walk;
    read_chunk(state, walk);
}

}  // namespace pelraw
