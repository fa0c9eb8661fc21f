// The libjpeg error manager shared by the JPEG reader and writers: a fatal library error
// jumps back to the caller's recovery point with the message kept for the report.
//
// The jump only crosses libjpeg's own C frames: the function that sets the recovery point
// calls the library and nothing else that owns resources.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace pelraw {

struct JpegErrorManager {
    jpeg_error_mgr library;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf recovery;
    // Set by a warning that means picture data was lost (corrupt or truncated scan data).
    bool data_lost = false;
    char message[JMSG_LENGTH_MAX] = {};
};

// Installs the manager into `common` (a compressor or decompressor not yet created).
jpeg_error_mgr* install_error_manager(JpegErrorManager& manager);

}  // namespace pelraw
