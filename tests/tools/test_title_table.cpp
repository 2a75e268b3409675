// tools/title_table: the table it makes from the project's art, and the art it refuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/virtual_pc.h"

namespace {

// The status is the tool's exit code, or -1 when the pipe could not be opened or the command did
// not end by exiting. The output holds what the tool wrote to both of its streams.
struct ToolRun {
    int status;
    std::string output;
};

ToolRun run_tool(const std::string& art, const std::string& out)
{
    // The single quotes keep a path with spaces as one argument for the shell. 2>&1 sends the
    // error stream into the pipe as well; without it the tests would not see the refusal messages.
    const std::string command = std::string(TITLE_TABLE_TOOL) + " '" + art + "' '" + out + "' 2>&1";
    ToolRun r{-1, ""};
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) r.output += buffer;
        const int status = pclose(p);
        // pclose gives a wait status, not an exit code, so it is taken apart here. Exit codes run
        // from 0 to 255, so -1 cannot be confused with one.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

std::string read_text(const std::string& path)
{
    const auto bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const std::string& path, const std::string& text)
{
    write_file_bytes(path, {text.begin(), text.end()});
}

// The project's art lines, without its comments.
std::vector<std::string> project_art()
{
    std::vector<std::string> lines;
    std::string text = read_text(TITLE_ART), line;
    for (const char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // A line is stored when its newline arrives, so the last art line counts only if it ends
        // in one. Only a '#' in the first position marks a comment.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        line.clear();
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* end = "\n")
{
    std::string s;
    for (const std::string& l : lines) s += l + end;
    return s;
}

class TitleTableTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string art = dir.file("art.art");
    const std::string out = dir.file("table.cpp");
};

TEST_F(TitleTableTest, LineEndsAndCommentsDoNotChangeTheBuiltTable)
{
    const std::vector<std::string> lines = project_art();
    ASSERT_EQ(lines.size(), 16u);
    // As a Windows checkout has it: CR LF, and comments and blank lines between the rows.
    std::string text = "# comment\r\n\r\n";
    // Each odd index is followed by a blank line and a comment, so these fall between pairs of
    // rows: after index 1, after index 3 and so on.
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + "\r\n" + (i % 2 ? "\r\n# row\r\n" : "");
    write_text(art, text);
    const ToolRun r = run_tool(art, out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const std::string built = read_text(TITLE_TABLE_BUILT);
    // Only the art file's name appears in the table, and it differs here.
    const std::string ours = read_text(out);
    // Drops the first line and keeps the rest from its newline on.
    const auto body = [](const std::string& s) { return s.substr(s.find('\n')); };
    EXPECT_EQ(body(ours), body(built));
    EXPECT_NE(built.find("from assets/title/korvanex.art"), std::string::npos);
}

TEST_F(TitleTableTest, RefusesArtItCannotWriteAndLeavesNoTable)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> change;
        std::string message;
    } cases[] = {
        {"white over dark grey", [](auto& a) { a[0][0] = 'W', a[1][0] = 'd'; },
         "screen row 2: column 2: white and dark grey cannot share a cell"},
        {"dark grey over white", [](auto& a) { a[6][40] = 'd', a[7][40] = 'W'; },
         "screen row 5: column 42: white and dark grey cannot share a cell"},
        {"unknown shade", [](auto& a) { a[3][4] = 'x'; }, ":5: character 5 is not a shade"},
        {"short line", [](auto& a) { a[2].pop_back(); }, ":4: an art line is 78 characters, this one 77"},
        {"missing line", [](auto& a) { a.pop_back(); }, "15 art lines, the title needs 16"},
        {"extra line", [](auto& a) { a.push_back(a.back()); }, "more than 16 art lines"},
        {"empty row", [](auto& a) { a[14] = a[15]; }, "screen row 9: an art row without drawn cells"},
        // Every cell a change of colours: far more than four lines of 60.
        {"row too busy",
         [](auto& a) {
             // Neighbouring cells differ in both halves: odd columns are 'W' over 'l', even ones
             // 'l' over '.'.
             for (int x = 0; x < 78; ++x) a[0][x] = x % 2 ? 'W' : 'l', a[1][x] = x % 2 ? 'l' : '.';
         },
         "screen row 2: does not fit in 4 lines of at most 60 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = project_art();
        c.change(lines);
        write_text(art, "# test art\n" + joined(lines));
        // A table left by an earlier case would make the check for a missing output fail here for
        // the wrong reason.
        std::filesystem::remove(out);
        const ToolRun r = run_tool(art, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // rfind with position 0 matches only at the start, so this asks that the output begins
        // with the tool's name and the art's path.
        EXPECT_EQ(r.output.rfind("title_table: " + art, 0), 0u) << r.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        // Neither the table nor a half-written temporary beside it may remain after a refusal.
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    }
}

TEST_F(TitleTableTest, AMissingArtFileFails)
{
    const ToolRun r = run_tool(dir.file("none.art"), out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("none.art: cannot read"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
