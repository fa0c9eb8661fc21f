// The companion JPEG that some compact cameras write beside the raw file.
#pragma once

namespace pelraw {

// Writes into `name` (room for strlen(input) + 1 bytes) the companion JPEG's name for the raw
// file `input`: only the 8-character base and the extension change, never the folder.
// False when `input` is not named as those cameras name their files.
bool companion_jpeg_name(const char* input, char* name);

}  // namespace pelraw
