// title_table ART OUTPUT.cpp: the intro's ANSI title from its art file, as a C++ table.
// Writes title_lines (the 50 lines the intro writes through "CON") and title_art (the art as read)
// after checking the lines against the rules and the art; fails with a message otherwise.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "art.hpp"
#include "build.hpp"
#include "check.hpp"

namespace {

// A string literal of the bytes: printable ASCII as it is, everything else as a 3-digit octal escape.
std::string literal(const std::string& bytes)
{
    std::string out = "\"";
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

std::string table_source(const std::string& art_name, const title::Art& art, const std::vector<std::string>& lines)
{
    std::string s;
    s += "// Made by tools/title_table from assets/title/" + art_name + "; edit that, not this.\n";
    s += "#include \"intro/console_screens.h\"\n\n";
    s += "static_assert(title_line_count == " + std::to_string(title::line_count) + " && title_art_rows == " +
         std::to_string(title::art_rows) + " && title_art_columns == " + std::to_string(title::art_columns) +
         ", \"tools/title_table and intro/console_screens.h disagree on the title's size\");\n\n";
    s += "constexpr std::array<std::string_view, 2 * title_art_rows> title_art = {\n";
    for (const std::string& line : art.lines) s += "    " + literal(line) + ",\n";
    s += "};\n\n";
    s += "constexpr std::array<std::string_view, title_line_count> title_lines = {\n";
    std::vector<std::string> heading(lines.size());
    heading[0] = "cursor to column 1, black background";
    std::size_t at = 1;
    for (int r = 0; r < title::art_rows; ++r) {
        heading[at] = "screen row " + std::to_string(r + title::art_first_row);
        at += static_cast<std::size_t>(title::art_row_lines[r]);
    }
    heading[title::empty_line] = "screen row " + std::to_string(title::rule_row - 1) + ": empty";
    heading[title::empty_line + 1] = "screen row " + std::to_string(title::rule_row) + ": the rule";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!heading[i].empty()) s += "    // " + heading[i] + "\n";
        s += "    " + literal(lines[i]) + ",\n";
    }
    s += "};\n";
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: title_table ART OUTPUT.cpp\n";
        return 2;
    }
    const std::string art_path = argv[1];
    const std::filesystem::path output = argv[2];
    title::Art art;
    try {
        art = title::read_art(art_path);
    } catch (const std::exception& e) {
        std::cerr << "title_table: " << e.what() << "\n";
        return 1;
    }
    std::string source;
    try {
        const std::vector<std::string> lines = title::build_title_lines(art);
        title::check_title_lines(lines, art);
        source = table_source(std::filesystem::path(art_path).filename().string(), art, lines);
    } catch (const std::exception& e) {
        std::cerr << "title_table: " << art_path << ": " << e.what() << "\n";
        return 1;
    }
    // Written beside the output and renamed, so a failed run leaves no half table behind.
    const std::filesystem::path temporary = output.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) {
            std::cerr << "title_table: cannot write " << temporary.string() << "\n";
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, output, error);
    if (error) {
        std::cerr << "title_table: cannot write " << output.string() << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}
