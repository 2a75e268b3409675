// Writing the art as the title's lines: the fewest bytes of colour changes for each art row, each
// row cut into its number of lines with the longest as short as it can be, then the rule row.
#pragma once

#include <string>
#include <vector>

#include "art.hpp"

namespace title {

// The 50 lines; throws std::runtime_error when the art cannot be written within the rules.
std::vector<std::string> build_title_lines(const Art& art);

} // namespace title
