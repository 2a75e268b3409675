// COMMAND.COM of the virtual PC: the command interpreter the intro's environment names when the host
// sets no COMSPEC. It carries out "/C DEL name" for a file in the current directory, itself, with no
// shell, and refuses everything else.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A plain file name: no drive, no folder, no wildcard, nothing the host would read as a path.
bool plain_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

int refuse()
{
    std::printf("Bad command or file name\r\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || upper(argv[1]) != "/C" || upper(argv[2]) != "DEL" || !plain_name(argv[3])) return refuse();
    if (unlink(argv[3]) == 0) return 0;
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR) {
        std::printf("Access denied\r\n");
        return 1;
    }
    std::printf("File not found\r\n");
    return 1;
}
