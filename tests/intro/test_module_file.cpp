// Copying the module out of the program file, and deleting the copy through the command interpreter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "intro/module_file.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

class ModuleFileTest : public VirtualPcTest {
protected:
    TempDir dir;
    std::vector<unsigned char> module;

    // A program file: module_offset bytes of "program", then a module of the given length.
    void make_program_file(std::size_t module_length)
    {
        std::vector<unsigned char> bytes(module_offset(), 0xE9);
        module.resize(module_length);
        // The second term makes the blocks differ. i * 7 alone repeats every 256 bytes, so all
        // blocks of 1024 would be equal and a repeated or swapped block would go unnoticed. With
        // it, byte 0 is 0 and byte 1024 is 4.
        for (std::size_t i = 0; i < module_length; ++i) module[i] = static_cast<unsigned char>(i * 7 + i / 251);
        bytes.insert(bytes.end(), module.begin(), module.end());
        write_file_bytes(dir.file("ZENOLITH.EXE"), bytes);
    }
    int count_events(const std::string& op)
    {
        int n = 0;
        for (const auto& line : trace_lines())
            if (line.find("\"op\": \"" + op + "\"") != std::string::npos) ++n;
        return n;
    }
    // Run f and give the exit code it ended the program with, or -1 when it returned.
    template <class F> int exit_code_of(F f)
    {
        // ProgramExit is how the program's end reaches a test. Other exceptions pass through and
        // fail the test.
        try {
            f();
        } catch (const ProgramExit& end) {
            return end.code;
        }
        return -1;
    }
    std::string screen_row(int row)
    {
        std::string text;
        // Rows count from 1 and a cell takes two bytes, character first, so row 5 starts at byte
        // 640 and the attributes are skipped.
        for (int c = 0; c < 80; ++c) text += static_cast<char>(vga.text[2 * ((row - 1) * 80 + c)]);
        return text;
    }
};

TEST_F(ModuleFileTest, CopyIsByteIdenticalInBlocksOf1024)
{
    struct Case {
        std::size_t length;
        int reads, writes;
    } cases[] = {{133517, 132, 131}, {4096, 5, 4}, {1, 2, 1}, {0, 1, 0}};
    // Only an empty read ends the copy, not a short one. 133517 bytes are 130 full blocks and one
    // of 397, so 131 writes and 132 reads; 4096 bytes fill four blocks exactly and still need a
    // fifth read.
    for (const Case& c : cases) {
        reset();
        start_trace();
        InDirectory in(dir.path());
        make_program_file(c.length);
        extract_module();
        EXPECT_EQ(read_file_bytes(dir.file("ZENOLITH.PAL")), module) << c.length;
        EXPECT_EQ(count_events("read"), c.reads) << c.length;
        EXPECT_EQ(count_events("write"), c.writes) << c.length << ": no empty write at the end";
        EXPECT_EQ(count_events("close"), 2);
    }
}

TEST_F(ModuleFileTest, LeftoverCopyIsOverwrittenAndCut)
{
    InDirectory in(dir.path());
    // The old copy is longer than the new module and filled with another value, so the comparison
    // fails if any of its tail survives.
    write_file_bytes(dir.file("ZENOLITH.PAL"), std::vector<unsigned char>(200000, 0x55));
    make_program_file(3000);
    extract_module();
    EXPECT_EQ(read_file_bytes(dir.file("ZENOLITH.PAL")), module);
}

TEST_F(ModuleFileTest, ShortWriteEndsTheCopyWithoutAMessage)
{
    InDirectory in(dir.path());
    // The program file has to be written before the limit is lowered, since it is itself longer
    // than 5000 bytes.
    make_program_file(20000);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing beyond the file size limit raises SIGXFSZ, which by default kills the process.
    // Ignored, it leaves the write to fail with an error.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Four blocks make 4096 bytes, so the fifth write gets only 904 of its 1024 through. Only the
    // soft limit is lowered, which lets the test raise it again without privileges.
    small.rlim_cur = 5000;
    setrlimit(RLIMIT_FSIZE, &small);
    extract_module();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    const auto copy = read_file_bytes(dir.file("ZENOLITH.PAL"));
    EXPECT_EQ(copy.size(), 5000u);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), module.begin()));
}

TEST_F(ModuleFileTest, FailuresEndWithTheirDosErrors)
{
    struct Case {
        const char* what;
        void (*prepare)(const TempDir&);
        int code;
    } cases[] = {
        {"no program file", [](const TempDir&) {}, 2},
        {"read-only program file", [](const TempDir& d) { chmod(d.file("ZENOLITH.EXE").c_str(), 0444); }, 5},
        {"read-only leftover copy",
         [](const TempDir& d) {
             write_file_bytes(d.file("ZENOLITH.PAL"), {1, 2, 3});
             chmod(d.file("ZENOLITH.PAL").c_str(), 0444);
         },
         5},
        {"copy name taken by a folder", [](const TempDir& d) { std::filesystem::create_directory(d.file("ZENOLITH.PAL")); }, 5},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so that read-only files or a folder left by one case
        // cannot affect the next.
        TempDir d;
        InDirectory in(d.path());
        reset();
        // The file must exist before prepare runs, because one of the cases changes its
        // permissions.
        if (std::string(c.what) != "no program file") write_file_bytes(d.file("ZENOLITH.EXE"), std::vector<unsigned char>(module_offset() + 10, 1));
        c.prepare(d);
        EXPECT_EQ(exit_code_of(extract_module), c.code) << c.what;
        char expected[32];
        // Codes are padded to three digits, as in "Runtime error 002 at 0003:". The text stops at
        // the colon, so the offset that follows is not pinned.
        std::snprintf(expected, sizeof expected, "Runtime error %03d at 0003:", c.code);
        EXPECT_NE(screen_row(1).find(expected), std::string::npos) << c.what << ": " << screen_row(1);
    }
}

TEST_F(ModuleFileTest, ProgramFileNoLongerThanTheOffsetGivesAnEmptyCopy)
{
    InDirectory in(dir.path());
    make_program_file(0);
    EXPECT_EQ(exit_code_of(extract_module), -1);
    EXPECT_TRUE(read_file_bytes(dir.file("ZENOLITH.PAL")).empty());
    // Now the file ends before the module offset, where above it ended exactly on it. Both give an
    // empty first read and so an empty copy.
    write_file_bytes(dir.file("ZENOLITH.EXE"), std::vector<unsigned char>(100, 1));
    EXPECT_EQ(exit_code_of(extract_module), -1) << "positioning past the end is no error";
    EXPECT_TRUE(read_file_bytes(dir.file("ZENOLITH.PAL")).empty());
}

TEST_F(ModuleFileTest, DeletionRunsTheCommandInterpreterAndLooksAtNothing)
{
    const std::string command = dist_dir() + "/COMMAND.COM";
    if (!std::filesystem::exists(command)) GTEST_SKIP() << "no command interpreter built";
    struct Case {
        // "COMMAND" is no path but a marker, replaced below by the interpreter that was built. In
        // the other cases nothing can be run, yet delete_module_file must return normally and
        // leave the file.
        const char* comspec;   // nullptr: not set
        bool deleted;
    } cases[] = {{nullptr, false}, {"", false}, {"/nonexistent/COMMAND.COM", false}, {"/tmp", false}, {"COMMAND", true}};
    const char* saved = std::getenv("COMSPEC");
    // The value is copied because the pointer from getenv may no longer hold once setenv or
    // unsetenv has changed the variable.
    const std::string saved_value = saved ? saved : "";
    for (const Case& c : cases) {
        InDirectory in(dir.path());
        reset();
        write_file_bytes(dir.file("ZENOLITH.PAL"), {1, 2, 3});
        if (!c.comspec)
            unsetenv("COMSPEC");
        else
            setenv("COMSPEC", std::string(c.comspec) == "COMMAND" ? command.c_str() : c.comspec, 1);
        EXPECT_EQ(exit_code_of(delete_module_file), -1);
        EXPECT_EQ(!std::filesystem::exists(dir.file("ZENOLITH.PAL")), c.deleted) << (c.comspec ? c.comspec : "unset");
    }
    if (saved)
        setenv("COMSPEC", saved_value.c_str(), 1);
    else
        unsetenv("COMSPEC");
}

TEST_F(ModuleFileTest, CommandInterpreterMessagesShowOnTheScreen)
{
    const std::string command = dist_dir() + "/COMMAND.COM";
    if (!std::filesystem::exists(command)) GTEST_SKIP() << "no command interpreter built";
    InDirectory in(dir.path());
    // Each message takes one row, so starting at row 5 puts the three answers in rows 5, 6 and 7.
    move_cursor(1, 5);
    run_program(command, "/C DEL ZENOLITH.PAL");
    EXPECT_EQ(screen_row(5).substr(0, 14), "File not found");
    run_program(command, "/C FORMAT C:");
    EXPECT_EQ(screen_row(6).substr(0, 24), "Bad command or file name");
    // A name with a folder in it is refused as a bad command, not looked up and reported as
    // missing.
    run_program(command, "/C DEL ../ZENOLITH.PAL");
    EXPECT_EQ(screen_row(7).substr(0, 24), "Bad command or file name");
}

} // namespace
