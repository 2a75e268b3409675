// Puts ZENOLITH.EXE together: the executable proper with its own size patched into the module offset
// cell, followed by the music module byte for byte.
// Usage: assemble_program PROPER MODULE OUTPUT
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ok tells whether the file could be opened. An empty file is therefore ok and gives an empty
// vector.
std::vector<char> read_all(const char* path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: assemble_program PROPER MODULE OUTPUT\n";
        return 2;
    }
    bool ok_proper, ok_module;
    std::vector<char> proper = read_all(argv[1], ok_proper);
    const std::vector<char> module = read_all(argv[2], ok_module);
    if (!ok_proper || !ok_module) {
        std::cerr << "assemble_program: cannot read " << (ok_proper ? argv[2] : argv[1]) << "\n";
        return 1;
    }
    // The cell: a 16-byte tag, then the 32-bit little-endian offset.
    static const char tag[16] = "ZENOLITH:MODOFS";
    // found counts the matches and at keeps the position just behind the last tag. The search goes
    // on after a match so that a second cell is noticed.
    std::size_t found = 0, at = 0;
    // The sum stands on the left because proper.size() - 20 would wrap round for a file shorter
    // than the cell. The comparison covers all 16 bytes, the tag's closing zero included.
    for (std::size_t i = 0; i + sizeof tag + 4 <= proper.size(); ++i)
        if (std::memcmp(&proper[i], tag, sizeof tag) == 0) {
            ++found;
            at = i + sizeof tag;
        }
    if (found != 1) {
        std::cerr << "assemble_program: " << argv[1] << " holds " << found << " module offset cells, not 1\n";
        return 1;
    }
    const auto size = static_cast<std::uint32_t>(proper.size());
    // Lowest byte first: a size of 0x00012345 is stored as 45 23 01 00. Patching in place keeps
    // the length, so the stored size is also where the module starts in the output.
    for (int b = 0; b < 4; ++b) proper[at + b] = static_cast<char>((size >> (8 * b)) & 0xff);

    const std::string temporary = std::string(argv[3]) + ".part";
    {
        // The inner block closes the stream before the file gets its mode and its final name.
        // Writing under another name keeps a failed write from damaging an existing output.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(proper.data(), static_cast<std::streamsize>(proper.size()));
        out.write(module.data(), static_cast<std::streamsize>(module.size()));
        if (!out) {
            std::cerr << "assemble_program: cannot write " << temporary << "\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    chmod(temporary.c_str(), 0755);
    if (std::rename(temporary.c_str(), argv[3]) != 0) {
        std::cerr << "assemble_program: cannot write " << argv[3] << "\n";
        std::remove(temporary.c_str());
        return 1;
    }
    std::cout << "ZENOLITH.EXE: executable proper " << size << " bytes, module " << module.size() << " bytes\n";
    return 0;
}
