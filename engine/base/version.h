// The engine's version, as the usage text and written files give it.
#pragma once

namespace pelraw {

constexpr const char* kVersion = "1.00";

}  // namespace pelraw
