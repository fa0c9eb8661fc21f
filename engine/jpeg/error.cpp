// Recovery and warning policy for libjpeg calls.
#include "engine/jpeg/error.h"

#include <jerror.h>

namespace pelraw {

namespace {

// Warnings after which the decoded picture is missing data: the library would fill the rest
// with grey and go on, but such a picture must not become an output.
constexpr int kLostDataWarnings[] = {
    JWRN_ARITH_BAD_CODE, JWRN_BOGUS_PROGRESSION, JWRN_HIT_MARKER,     JWRN_HUFF_BAD_CODE,
    JWRN_JPEG_EOF,       JWRN_MUST_RESYNC,       JWRN_NOT_SEQUENTIAL,
};

JpegErrorManager& manager_of(j_common_ptr common) {
    return *reinterpret_cast<JpegErrorManager*>(common->err);
}

[[noreturn]] void jump_to_recovery(j_common_ptr common) {
    JpegErrorManager& manager = manager_of(common);
    (*common->err->format_message)(common, manager.message);
    std::longjmp(manager.recovery, 1);
}

// Warnings (level -1) are judged, trace messages dropped; nothing is printed here, the
// caller reports once with the file's name.
void judge_message(j_common_ptr common, int level) {
    if (level >= 0) return;
    JpegErrorManager& manager = manager_of(common);
    common->err->num_warnings++;
    for (int code : kLostDataWarnings) {
        if (common->err->msg_code == code && !manager.data_lost) {
            manager.data_lost = true;
            (*common->err->format_message)(common, manager.message);
        }
    }
}

}  // namespace

jpeg_error_mgr* install_error_manager(JpegErrorManager& manager) {
    jpeg_error_mgr* library = jpeg_std_error(&manager.library);
    library->error_exit = jump_to_recovery;
    library->emit_message = judge_message;
    return library;
}

}  // namespace pelraw
