// The order names are listed and handled in: the one a file manager shows.
#pragma once

#include <string_view>

namespace pelraw {

// Negative, zero or positive as `a` sorts before, with or after `b`. ASCII letters compare
// without regard to case and runs of digits by their value (IMG_2 before IMG_10, however
// long the run); names still equal then (IMG_02 and IMG_2, Photo and photo) follow plain
// byte order, so zero means equal names and the order is total. Other bytes compare as
// unsigned values.
int compare_names(std::string_view a, std::string_view b);

inline bool name_before(std::string_view a, std::string_view b) { return compare_names(a, b) < 0; }

}  // namespace pelraw
