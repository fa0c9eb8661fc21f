// Seed files for the vendor container readers.
#pragma once

#include <string>

namespace pelmora_test {

void write_container_seeds(const std::string& folder);

}  // namespace pelmora_test
