// The command interpreter in process: "/C DEL name" deletes a plain file of the current directory
// and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/command_interpreter/interpreter.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a new temporary folder holding one palette file. The current directory
// belongs to the whole process, so it is saved before the switch and restored before the folder is
// removed.
class CommandInterpreter : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zenolith-command-XXXXXX";
        folder_ = mkdtemp(name);
        previous_ = fs::current_path();
        fs::current_path(folder_);
        std::ofstream("ZENOLITH.PAL") << "palette";
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    fs::path folder_, previous_;
};

// The cases share one folder and run in order: the lower-case command deletes the palette file,
// and the same request after it must then find nothing.
TEST_F(CommandInterpreter, DeletesOnlyAPlainNameOfTheCurrentFolder)
{
    // One of each thing that is not a plain file: a folder, a symbolic link and a pipe. The link's
    // target is a plain file, so following the link would wrongly make it deletable.
    fs::create_directory("SUB");
    std::ofstream("SUB/X") << "x";
    fs::create_symlink("SUB/X", "LINK.PAL");
    mkfifo("PIPE.PAL", 0644);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* printed;
    } cases[] = {
        {{"/C", "DEL", "SUB/X"}, 1, "Bad command or file name\r\n"},
        {{"/C", "DEL", "*.PAL"}, 1, "Bad command or file name\r\n"},
        {{"/C", "DEL", ".."}, 1, "Bad command or file name\r\n"},
        {{"/C", "COPY", "ZENOLITH.PAL"}, 1, "Bad command or file name\r\n"},
        {{"/C", "DEL"}, 1, "Bad command or file name\r\n"},
        {{"/C", "DEL", "MISSING.PAL"}, 1, "File not found\r\n"},
        {{"/C", "DEL", "SUB"}, 1, "Access denied\r\n"},
        {{"/C", "DEL", "LINK.PAL"}, 1, "Access denied\r\n"},
        {{"/C", "DEL", "PIPE.PAL"}, 1, "Access denied\r\n"},
        {{"/c", "del", "ZENOLITH.PAL"}, 0, ""},
        {{"/C", "DEL", "ZENOLITH.PAL"}, 1, "File not found\r\n"},
    };
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(command_interpreter(c.args, printed), c.code) << c.args.back();
        EXPECT_EQ(printed, c.printed) << c.args.back();
    }
    // A refusal must also leave things in place, so both the link and its target are looked for.
    EXPECT_FALSE(fs::exists("ZENOLITH.PAL"));
    EXPECT_TRUE(fs::exists("SUB/X"));
    EXPECT_TRUE(fs::is_symlink("LINK.PAL"));
    EXPECT_TRUE(fs::is_fifo("PIPE.PAL"));
}

} // namespace
