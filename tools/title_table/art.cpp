/*
 * Turns art text into a fixed array of checked lines and maps single characters to shades.
 * read_art throws at the first bad line, so an Art it returns is full and shade_of accepts each
 * character in it.
 */
#include "art.hpp"

#include <fstream>
#include <stdexcept>

namespace title {

Shade shade_of(char c)
{
    switch (c) {
    case '.': return black;
    case 'd': return dark_grey;
    case 'l': return light_grey;
    case 'W': return white;
    default: throw std::runtime_error(std::string("unknown shade '") + c + "'");
    }
}

Art read_art(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read");
    Art art;
    std::size_t count = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // getline leaves the carriage return of a CRLF file; removed here, it neither counts as a
        // column nor hides an empty line from the next test.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Tested before the store below, so count never indexes past the array.
        if (count == art.lines.size())
            throw std::runtime_error(where + "more than " + std::to_string(art.lines.size()) + " art lines");
        if (line.size() != art_columns)
            throw std::runtime_error(where + "an art line is " + std::to_string(art_columns) +
                                     " characters, this one " + std::to_string(line.size()));
        for (std::size_t x = 0; x < line.size(); ++x) {
            const char c = line[x];
            if (c != '.' && c != 'd' && c != 'l' && c != 'W')
                throw std::runtime_error(where + "character " + std::to_string(x + 1) +
                                         " is not a shade ('.' black, 'd' dark grey, 'l' light grey, 'W' white)");
        }
        art.lines[count++] = line;
    }
    // Only too few lines can fail here, as a surplus one threw inside the loop.
    if (count != art.lines.size())
        throw std::runtime_error(path + ": " + std::to_string(count) + " art lines, the title needs " +
                                 std::to_string(art.lines.size()) + " (two a screen row)");
    return art;
}

} // namespace title
