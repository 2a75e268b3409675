// make_fuzz_seeds PICTURE MODULE SMALL_MODULE OUT_DIR: the seed corpora of the fuzz targets, from
// what the project's own tools make: the painted picture, the composed modules, the intro's ANSI
// title, and the host settings' documented forms. One folder a target under OUT_DIR.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "intro/console_screens.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_seed(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (folder / name).c_str());
        std::exit(1);
    }
}

Bytes cut(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + std::min(size, bytes.size())); }

Bytes with_first(std::uint8_t first, const Bytes& rest)
{
    Bytes out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

fs::path fresh_folder(const fs::path& out, const char* name)
{
    const fs::path folder = out / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_fuzz_seeds PICTURE MODULE SMALL_MODULE OUT_DIR\n");
        return 2;
    }
    const Bytes picture = read_bytes(argv[1]);
    const Bytes module = read_bytes(argv[2]);
    const Bytes small_module = read_bytes(argv[3]);
    const fs::path out = argv[4];

    // The picture whole, and in the forms a damaged copy takes.
    const fs::path pcx = fresh_folder(out, "pcx_loader");
    write_seed(pcx, "picture", picture);
    write_seed(pcx, "header-only", cut(picture, 128));
    Bytes no_marker = picture;
    no_marker[no_marker.size() - 769] ^= 0xff;
    write_seed(pcx, "no-marker", no_marker);
    write_seed(pcx, "cut-half", cut(picture, picture.size() / 2));
    Bytes tail(picture.end() - 769, picture.end());
    Bytes header_and_palette = cut(picture, 128);
    header_and_palette.insert(header_and_palette.end(), tail.begin(), tail.end());
    write_seed(pcx, "no-pixels", header_and_palette);

    // The modules with the program's player settings (song end 4, slides played, the card), and
    // the small one with the other settings.
    const fs::path mod = fresh_folder(out, "module_player");
    write_seed(mod, "music", with_first(0x04, module));
    write_seed(mod, "music-cut", with_first(0x04, cut(module, 4096)));
    write_seed(mod, "small", with_first(0x04, small_module));
    for (const std::uint8_t settings : {0x00, 0x01, 0x02, 0x03, 0x0c, 0x14}) {
        char name[32];
        std::snprintf(name, sizeof name, "small-%02x", settings);
        write_seed(mod, name, with_first(settings, small_module));
    }
    write_seed(mod, "header-only", with_first(0x04, cut(small_module, 1084)));

    // The title as the program writes it, whole and line by line (each with CR LF), the first
    // byte cutting it into two writes.
    const fs::path ansi = fresh_folder(out, "ansi");
    int n = 0;
    Bytes title;
    for (const std::string_view line : title_lines) {
        Bytes one(line.begin(), line.end());
        one.push_back('\r');
        one.push_back('\n');
        title.insert(title.end(), one.begin(), one.end());
        if (n % 5 == 0) write_seed(ansi, "line-" + std::to_string(n + 1), with_first(static_cast<std::uint8_t>(n), one));
        ++n;
    }
    write_seed(ansi, "title", with_first(0x80, title));
    // Each family of sequences the driver knows, and text that wraps and scrolls.
    const char* sequences[] = {
        "\x1b[2J\x1b[1;44;33mA\x1b[s\x1b[25;80H\x1b[uB\x1b[K\x1b[0m",
        "\tC\b\a\r\n\x1b[3A\x1b[999C\x1b[B\x1b[0D\x1b[;f",
        "\x1b[7;5;8mD\x1b[4;37;40m\x1bX\x1b[=7h\x1b[6n\x1b[0;59;\"dir\";13p\x1b[1q\x1b[R",
        "\x1b[40m\x1b[255D\x1b[1;30m\xdb\xdb\xdc\xdf\x1b[0m \x1b[80C\xb0\xb1\xb2",
    };
    for (const char* sequence : sequences) {
        write_seed(ansi, "sequences-" + std::to_string(n), with_first(static_cast<std::uint8_t>(n * 7), text(sequence)));
        ++n;
    }
    Bytes screenful(1 + 2200, 'x');
    screenful[0] = 100;
    write_seed(ansi, "screenful", screenful);

    // The host settings in their documented forms: the first byte names the variable.
    const fs::path settings = fresh_folder(out, "settings");
    const char* keys[] = {"1500f=esc", "120f=up, 121f=esc", "1500ms=ctrl-c,2000ms=ctrl-break", "5f=a,6f=0,7f=f12,8f=space"};
    const char* frames[] = {"1,100-110,every:70", "every:1", "33000-33300", " 7 "};
    const char* clocks[] = {"12:34:56.78", "00:00:00.00", "23:59:59.99"};
    const char* blasters[] = {"A220", "a240", "A260", "none", "A210"};
    n = 0;
    for (const char* k : keys) write_seed(settings, "keys-" + std::to_string(n++), with_first(0, text(k)));
    for (const char* f : frames) write_seed(settings, "frames-" + std::to_string(n++), with_first(1, text(f)));
    for (const char* c : clocks) write_seed(settings, "clock-" + std::to_string(n++), with_first(2, text(c)));
    for (const char* b : blasters) write_seed(settings, "blaster-" + std::to_string(n++), with_first(3, text(b)));
    return 0;
}
