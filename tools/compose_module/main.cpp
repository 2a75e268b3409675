// compose_module SCORE_PATH OUTPUT_PATH: builds a ProTracker module from a text score.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/compose_module/module_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: compose_module SCORE_PATH OUTPUT_PATH\n";
        return 2;
    }
    const std::string score_path = argv[1];
    const std::string output_path = argv[2];
    // Binary mode passes the bytes on unchanged; the parser removes the CR of a CR LF line end
    // itself.
    std::ifstream in(score_path, std::ios::binary);
    if (!in) {
        std::cerr << score_path << ": cannot open the score\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    std::vector<std::uint8_t> module;
    try {
        // The whole module is built in memory before the output is opened, so a faulty score
        // leaves an existing output file as it was.
        module = compose::compose_module(text.str());
    } catch (const compose::ScoreError& error) {
        std::cerr << score_path;
        if (error.line() > 0) std::cerr << ":" << error.line();
        std::cerr << ": error: " << error.what() << "\n";
        return 1;
    }

    std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    // Closing before the test lets a failed final flush count as an error too.
    out.close();
    if (!out) {
        std::cerr << output_path << ": cannot write the module\n";
        std::remove(output_path.c_str());
        return 1;
    }
    return 0;
}
