#include "engine/base/version.h"

namespace pelraw {

// PELMORA_VERSION comes from the build (CMake's project version), for this file alone.
const char kVersion[] = PELMORA_VERSION;

}  // namespace pelraw
