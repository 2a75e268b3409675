// Checks finished title lines against the rules and the art, by playing them on a model of the
// text screen: what the console device would draw, line by line, each ended by CR LF.
#pragma once

#include <string>
#include <vector>

#include "art.hpp"

namespace title {

// Throws std::runtime_error naming the first line (1-based) that breaks a rule.
void check_title_lines(const std::vector<std::string>& lines, const Art& art);

} // namespace title
