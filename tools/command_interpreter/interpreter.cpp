#include "tools/command_interpreter/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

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

} // namespace

int command_interpreter(const std::vector<std::string>& args, std::string& printed)
{
    if (args.size() != 3 || upper(args[0]) != "/C" || upper(args[1]) != "DEL" || !plain_name(args[2])) {
        printed += "Bad command or file name\r\n";
        return 1;
    }
    // DOS deletes files: a link, a FIFO or a device of that name is left as it is.
    struct stat st;
    if (lstat(args[2].c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        printed += "Access denied\r\n";
        return 1;
    }
    if (unlink(args[2].c_str()) == 0) return 0;
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR) {
        printed += "Access denied\r\n";
        return 1;
    }
    printed += "File not found\r\n";
    return 1;
}
