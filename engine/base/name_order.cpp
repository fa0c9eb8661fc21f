#include "engine/base/name_order.h"

#include <cstddef>

namespace pelraw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lower case, so that '_' and the other signs between 'Z' and 'a' sort before letters.
unsigned char folded(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int sign(int value) { return (value > 0) - (value < 0); }

// The digits of the run starting at `at`, without its leading zeros; `at` moves past the run.
std::string_view digit_run(std::string_view text, size_t& at) {
    while (at < text.size() && text[at] == '0') at++;
    size_t start = at;
    while (at < text.size() && is_digit(text[at])) at++;
    return text.substr(start, at - start);
}

// Runs compared as text of equal length, so no run is too long for its value.
int compare_values(std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return sign(x.compare(y));
}

}  // namespace

int compare_names(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            if (int order = compare_values(digit_run(a, i), digit_run(b, j))) return order;
            continue;
        }
        if (folded(a[i]) != folded(b[j])) return folded(a[i]) < folded(b[j]) ? -1 : 1;
        i++;
        j++;
    }
    if ((i < a.size()) != (j < b.size())) return i < a.size() ? 1 : -1;
    return sign(a.compare(b));
}

}  // namespace pelraw
