// The engine's versions: the project's, for people, and the software name written into files.
#pragma once

namespace pelraw {

// The project's version ("1.2.0"), as CMake's project() gives it: the usage text and
// --version print it.
extern const char kVersion[];

// The Software tag of decoded images and their EXIF. Fixed on purpose: the files a decode
// writes stay byte for byte what they were, whatever the project's version.
constexpr const char* kSoftwareName = "pelraw v1.00";

}  // namespace pelraw
