/*
 * Checks how task settings are loaded from an ini file, looked up by section and key, and turned
 * into numbers. The loader makes a list of lines, and a lookup that finds its key removes the line
 * it answered from. Whatever is left besides the headers was never asked for and can be reported
 * as redundant. Lookups therefore change the list, which is why many tests compare the remaining
 * lines too. They return 0 when the key is found, 1 when the section lacks it and 2 when there is
 * no such section.
 */
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/taskfile.h"
#include "test_support.h"

namespace
{
CTaskLines make_lines(std::initializer_list<const char*> texts)
{
    CTaskLines lines;
    for (const char* t : texts) lines.push_back(CString(t));
    return lines;
}

// Converts to std::string so that whole lists can be compared and both are printed on a mismatch.
std::vector<std::string> as_strings(const CTaskLines& lines)
{
    std::vector<std::string> out;
    for (const CString& l : lines) out.push_back(static_cast<const char*>(l));
    return out;
}

class TaskFileTest : public TempDirTest
{
};
}  // namespace

TEST_F(TaskFileTest, StringLookups)
{
    // Rules the table pins down: just the first block of a section is searched, so File in a
    // second [Source] is not found. A line that begins with the same header, such as "[S] again",
    // does not end the block. A key matches as a prefix, so L is answered by "Length = 3", but
    // case matters. A key above its header is not seen.
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        const char* section;
        const char* key;
        // The size includes the terminating zero: 12 keeps the 11 characters abcdefghijk.
        int size;
        int rc;
        const char* value;  // buffer afterwards ("unchanged" when not found)
        // The lines expected to remain: a found key loses its line, a failed lookup leaves the
        // list as it was.
        std::vector<std::string> left;
    } cases[] = {
        {"first block only", {"[Source]", "Type = 3", "[Mesh]", "dx = 5", "[Source]", "File = a.sgy"},
         "[Source]", "File", 256, 1, "unchanged",
         {"[Source]", "Type = 3", "[Mesh]", "dx = 5", "[Source]", "File = a.sgy"}},
        {"blanks after = skipped", {"[modeling]", "OutputDir =   /data/run1/"},
         "[modeling]", "OutputDir", 256, 0, "/data/run1/", {"[modeling]"}},
        {"trailing blanks kept", {"[modeling]", "Name = a b  "}, "[modeling]", "Name", 256, 0,
         "a b  ", {"[modeling]"}},
        {"empty value", {"[modeling]", "Merge="}, "[modeling]", "Merge", 256, 0, "", {"[modeling]"}},
        {"prefix match", {"[Mesh]", "Length = 3"}, "[Mesh]", "L", 256, 0, "3", {"[Mesh]"}},
        {"cut to buffer", {"[S]", "File = abcdefghijklmnop"}, "[S]", "File", 12, 0, "abcdefghijk",
         {"[S]"}},
        {"first '=' after the key", {"[S]", "Expr = a=b"}, "[S]", "Expr", 256, 0, "a=b", {"[S]"}},
        {"case-sensitive", {"[S]", "file = x"}, "[S]", "File", 256, 1, "unchanged", {"[S]", "file = x"}},
        {"repeated header does not end block", {"[S]", "[S] again", "K = 1"}, "[S]", "K", 256, 0,
         "1", {"[S]", "[S] again"}},
        {"key in other section only", {"[Mesh]", "dx = 5"}, "[Source]", "dx", 256, 2, "unchanged",
         {"[Mesh]", "dx = 5"}},
        {"empty list", {}, "[Mesh]", "dx", 256, 2, "unchanged", {}},
        {"key before section", {"K = 1", "[S]"}, "[S]", "K", 256, 1, "unchanged", {"K = 1", "[S]"}},
        {"value with format text", {"[S]", "Title = %s%n"}, "[S]", "Title", 256, 0, "%s%n", {"[S]"}},
    };
    for (const Case& c : cases) {
        CTaskLines lines;
        for (const char* t : c.lines) lines.push_back(CString(t));
        char buf[256] = "unchanged";
        // Swallows the note that a failed lookup prints.
        StdoutCapture out;
        EXPECT_EQ(get_parameter_string(lines, c.section, c.key, buf, c.size), c.rc) << c.name;
        out.Stop();
        EXPECT_STREQ(buf, c.value) << c.name;
        EXPECT_EQ(as_strings(lines), c.left) << c.name;
    }
}

TEST_F(TaskFileTest, LookupConsumesTheAnsweringLine)
{
    CTaskLines lines = make_lines({"[Mesh]", "dx = 10", "dt=0.001"});
    double dx = -1;
    EXPECT_EQ(get_parameter_double(lines, "[Mesh]", "dx", &dx), 0);
    EXPECT_EQ(dx, 10.0);
    EXPECT_EQ(as_strings(lines), (std::vector<std::string>{"[Mesh]", "dt=0.001"}));

    StdoutCapture out;
    dx = -1;
    // Fails because the first lookup used the line up; the preset -1 must survive.
    EXPECT_EQ(get_parameter_double(lines, "[Mesh]", "dx", &dx), 1);
    EXPECT_EQ(dx, -1);
    EXPECT_EQ(out.Stop(), "Parameter '[Mesh]\\dx' isn't found in the 'runtask.ini' file.\n");
    // The log holds this one note and nothing else, so the successful lookup before it wrote
    // nothing.
    EXPECT_EQ(read_file("Kelvo-0.log"), "Parameter '[Mesh]\\dx' isn't found in the 'runtask.ini' file.\n");
}

// A key read before the task was loaded: its line goes, and nothing is
// printed whether or not it is there.
TEST_F(TaskFileTest, MarkingAKeyReadRemovesItsLineQuietly)
{
    CTaskLines lines = make_lines({"[MPI]", "Group Size = 2", "Skip Device Count Detection = 1", "[Mesh]", "dx = 5"});
    StdoutCapture out;
    mark_parameter_read(lines, "[MPI]", "Skip Device Count Detection");
    // The repeat meets a line that is already gone, and the call after it a section that is not in
    // the list.
    mark_parameter_read(lines, "[MPI]", "Skip Device Count Detection");
    mark_parameter_read(lines, "[GPU]", "Use CUDA");
    EXPECT_EQ(out.Stop(), "");
    EXPECT_EQ(as_strings(lines), (std::vector<std::string>{"[MPI]", "Group Size = 2", "[Mesh]", "dx = 5"}));
}

TEST_F(TaskFileTest, MissingSectionMessage)
{
    CTaskLines lines = make_lines({"[Mesh]", "dx = 5"});
    StdoutCapture out;
    int v = 42;
    // dx does exist, but under [Mesh]; a lookup must not fall through to another section.
    EXPECT_EQ(get_parameter_int(lines, "[Source]", "dx", &v), 2);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(out.Stop(), "Section '[Source]\\dx' isn't found in the 'runtask.ini' file.\n");
}

TEST_F(TaskFileTest, TypedLookups)
{
    CTaskLines lines = make_lines({"[modeling]", "Debug", "Debug = 1", "Threads =  -12",
                                   "Ratio = 2.5e-1", "Gain = 0.1", "Merge="});
    bool debug = false;
    // merge starts at 7 so that the 0 expected later is a real result: an empty value reads as the
    // number 0, not as a missing key.
    int threads = 0, merge = 7;
    double ratio = 0;
    float gain = 0;
    EXPECT_EQ(get_parameter_bool(lines, "[modeling]", "Debug", &debug), 0);
    EXPECT_TRUE(debug);
    EXPECT_EQ(get_parameter_int(lines, "[modeling]", "Threads", &threads), 0);
    EXPECT_EQ(threads, -12);
    EXPECT_EQ(get_parameter_double(lines, "[modeling]", "Ratio", &ratio), 0);
    // 0.25 is exact in binary, so plain equality will do. 0.1 is not, and is compared below with
    // the float literal, which carries the same rounding.
    EXPECT_EQ(ratio, 0.25);
    EXPECT_EQ(get_parameter_float(lines, "[modeling]", "Gain", &gain), 0);
    EXPECT_EQ(gain, 0.1f);
    EXPECT_EQ(get_parameter_int(lines, "[modeling]", "Merge", &merge), 0);
    EXPECT_EQ(merge, 0);
    // The empty value of Merge must not be counted as a bad one.
    EXPECT_EQ(lines.m_nBadValues, 0);
    // The line without '=' was skipped, not consumed.
    EXPECT_EQ(as_strings(lines), (std::vector<std::string>{"[modeling]", "Debug"}));
}

// A repeated key behaves like a queue, because each answer removes its line: the lookups give 1,
// then 2, then not found.
TEST_F(TaskFileTest, SameKeyAnswersInOrder)
{
    CTaskLines lines = make_lines({"[S]", "K = 1", "K = 2"});
    int k = 0;
    EXPECT_EQ(get_parameter_int(lines, "[S]", "K", &k), 0);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(get_parameter_int(lines, "[S]", "K", &k), 0);
    EXPECT_EQ(k, 2);
    StdoutCapture out;
    EXPECT_EQ(get_parameter_int(lines, "[S]", "K", &k), 1);
    out.Stop();
}

TEST_F(TaskFileTest, LoaderTrimsCutsAndDrops)
{
    // This line and the next are longer than the 256-byte buffers of the string lookups, to show
    // that the loader does not cut them.
    std::string longLine(300, 'x');
    const std::string longPath = "Model Name = /" + std::string(270, 'p') + "/vp.sgy";
    {
        std::ofstream f("runtask.ini", std::ios::binary);
        // The first line has a byte-order mark and ends in CR LF; the last has no newline. A
        // semicolon cuts the line even inside a value, so "Key = v;c" loads as "Key = v", and the
        // blanks before it go as well. Lines whose first character after blanks is a semicolon or
        // a hash sign vanish, as do blank lines.
        f << "\xEF\xBB\xBF[modeling]\r\n"
          << "Debug = 1   ; the debug switch\n"
          << "; a whole comment line\n"
          << "# hashed = 1\n"
          << "  # indented hash = 1\n"
          << "\n"
          << "   \t\n"
          << "Key = v;c\n"
          << "   ;indented comment\n"
          << "  \tSurfType = 1\n"
          << "OutputDir = /d \t; x\n"
          << longLine << "\n"
          << longPath << "\n"
          << "Last = end";
    }
    CTaskLines lines;
    ASSERT_TRUE(LoadTaskFile("runtask.ini", lines));
    EXPECT_EQ(as_strings(lines),
              (std::vector<std::string>{"[modeling]", "Debug = 1", "Key = v", "SurfType = 1", "OutputDir = /d",
                                        longLine, longPath, "Last = end"}));
    CTaskLines none;
    EXPECT_FALSE(LoadTaskFile("missing.ini", none));
    EXPECT_TRUE(none.empty());

    // The values as the readers get them: whole, without the blanks before
    // a comment.
    StdoutCapture out;
    CString path, dir;
    int surf = 0;
    EXPECT_EQ(get_parameter_text(lines, "[modeling]", "Model Name", path), 0);
    // "Model Name = " has 13 characters, which leaves a value of 1 + 270 + 7 = 278.
    EXPECT_EQ(std::string(path), longPath.substr(13));
    EXPECT_EQ(get_parameter_text(lines, "[modeling]", "OutputDir", dir), 0);
    EXPECT_EQ(std::string(dir), "/d");
    EXPECT_EQ(get_parameter_int(lines, "[modeling]", "SurfType", &surf), 0);
    EXPECT_EQ(surf, 1);
    CString kept("kept");
    // A missing key must leave the caller's text alone, so a default set beforehand stays valid.
    EXPECT_EQ(get_parameter_text(lines, "[modeling]", "Absent", kept), 1);
    EXPECT_EQ(std::string(kept), "kept");
    out.Stop();
}

// A byte-order mark counts only at the start of the file.
TEST_F(TaskFileTest, ByteOrderMarkOnlyAtTheStart)
{
    {
        std::ofstream f("runtask.ini", std::ios::binary);
        // A hex escape takes in all hex digits that follow it. It ends here because t is not one;
        // a key beginning with a to f would need a split string literal.
        f << "[TASK]\n\xEF\xBB\xBFtaskType = modeling\n";
    }
    CTaskLines lines;
    ASSERT_TRUE(LoadTaskFile("runtask.ini", lines));
    EXPECT_EQ(as_strings(lines), (std::vector<std::string>{"[TASK]", "\xEF\xBB\xBFtaskType = modeling"}));
}

TEST_F(TaskFileTest, RedundantLines)
{
    // The %s in the last line shows that a line's text is printed as it stands and not used as a
    // format.
    const CTaskLines lines = make_lines({"[modeling]", "Extra = 1", "[Mesh]", "dz = 5", "dy = %s"});
    {
        StdoutCapture out;
        // With false all leftover lines are named as warnings and the result stays 0.
        EXPECT_EQ(ReportRedundantLines(lines, false), 0);
        EXPECT_EQ(out.Stop(),
                  "Warning! Redundant variable: [modeling], Extra = 1\n"
                  "Warning! Redundant variable: [Mesh], dz = 5\n"
                  "Warning! Redundant variable: [Mesh], dy = %s\n");
    }
    {
        StdoutCapture out;
        // With true the report stops at the first leftover: Extra is named, while the two lines of
        // [Mesh] are not.
        EXPECT_EQ(ReportRedundantLines(lines, true), -1);
        EXPECT_EQ(out.Stop(), "Error! Redundant variable: [modeling], Extra = 1\n");
    }
    StdoutCapture out;
    // Headers on their own are not leftovers. The single capture proves it, since its text holds
    // nothing but the warning of the next call.
    EXPECT_EQ(ReportRedundantLines(make_lines({"[modeling]", "[Mesh]"}), true), 0);
    // A line above any header is reported with an empty section name.
    EXPECT_EQ(ReportRedundantLines(make_lines({"orphan"}), false), 0);
    EXPECT_EQ(out.Stop(), "Warning! Redundant variable: , orphan\n");
}

// Number texts: the whole value must be one decimal number.
TEST_F(TaskFileTest, NumberTexts)
{
    // An int takes neither point nor exponent and must fit its range, so "5." is a double only,
    // and so is 99999999999. Hex digits, nan and inf are refused although strtod would read them,
    // and so is 1e999, which overflows a double. Empty text gives 0 for both types.
    const struct {
        const char* text;
        bool isInt;
        int i;
        bool isDouble;
        double d;
    } cases[] = {
        {"50", true, 50, true, 50},
        {"-12", true, -12, true, -12},
        {"+7  ", true, 7, true, 7},  // blanks before a comment stay in the value
        {"", true, 0, true, 0},
        {"0.3", false, 0, true, 0.3},
        {"2.5e-1", false, 0, true, 0.25},
        {".5", false, 0, true, 0.5},
        {"5.", false, 0, true, 5},
        {"fifty", false, 0, false, 0},
        {"ten", false, 0, false, 0},
        {"0,3", false, 0, false, 0},
        {"0.3s", false, 0, false, 0},
        {"-12abc", false, 0, false, 0},
        {"1 2", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {"nan", false, 0, false, 0},
        {"inf", false, 0, false, 0},
        {"1e999", false, 0, false, 0},
        {"1e", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"99999999999", false, 0, true, 99999999999.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int i = -1;
        double d = -1;
        EXPECT_EQ(ParseTaskInt(c.text, &i), c.isInt);
        // The result is compared after success alone; what a failed parse leaves in it is not
        // tested here.
        if (c.isInt) {
            EXPECT_EQ(i, c.i);
        }
        EXPECT_EQ(ParseTaskDouble(c.text, &d), c.isDouble);
        if (c.isDouble) {
            EXPECT_DOUBLE_EQ(d, c.d);
        }
    }
}

// A value that is not wholly a number is an error naming the section, the
// key and the text; the output keeps its default, the line is used up and
// the list counts the fault.
TEST_F(TaskFileTest, ValueThatIsNotANumberIsAnError)
{
    // A bool is read as a number, so "yes" is refused. 1e40 is a valid double but lies above the
    // largest float, about 3.4e38, so it is a fault when read as a float.
    const struct {
        const char* section;
        const char* line;
        const char* key;
        char type;  // i int, b bool, d double, f float
    } cases[] = {
        {"[modeling]", "Margin = fifty", "Margin", 'd'},
        {"[Mesh]", "dx = ten", "dx", 'd'},
        {"[Survey]", "t1 = 0,3", "t1", 'd'},
        {"[Survey]", "t1 = 0.3s", "t1", 'd'},
        {"[Source]", "Type = 3a", "Type", 'i'},
        {"[modeling]", "Merge = yes", "Merge", 'b'},
        {"[Source]", "K11 = 1e40", "K11", 'f'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CTaskLines lines = make_lines({c.section, c.line, "Other = 1"});
        StdoutCapture out;
        int i = 5;
        bool b = true;
        double d = 5;
        float f = 5;
        int rc = -1;
        switch (c.type) {
        case 'i': rc = get_parameter_int(lines, c.section, c.key, &i); break;
        case 'b': rc = get_parameter_bool(lines, c.section, c.key, &b); break;
        case 'd': rc = get_parameter_double(lines, c.section, c.key, &d); break;
        default: rc = get_parameter_float(lines, c.section, c.key, &f); break;
        }
        const std::string text = out.Stop();
        EXPECT_EQ(rc, TASK_VALUE_NOT_A_NUMBER);
        // One check serves all types: the three variables not passed to a reader keep their
        // presets anyway.
        EXPECT_TRUE(i == 5 && b && d == 5 && f == 5);
        // Skips the equals sign and the one blank after it, so each line in the table needs
        // exactly that spacing.
        const std::string value = strchr(c.line, '=') + 2;
        const std::string want = std::string("Error! Parameter '") + c.section + "\\" + c.key +
                                 "' in the 'runtask.ini' file is not a number: '" + value + "'.\n";
        // Searched for rather than compared whole, so other output around the message does not
        // fail the test.
        EXPECT_NE(text.find(want), std::string::npos) << text;
        EXPECT_EQ(lines.m_nBadValues, 1);
        EXPECT_EQ(as_strings(lines), (std::vector<std::string>{c.section, "Other = 1"}));
    }
}

// A required key that is missing gets an error line naming it, after the
// ordinary note; a present key reads as usual.
TEST_F(TaskFileTest, RequiredKeyMissingIsAnError)
{
    const struct {
        std::vector<const char*> text;
        int rc;
        // Null marks the case where the key is present and nothing may be printed.
        const char* note;
    } cases[] = {
        {{"[Survey]", "t0 = 0", "dt = 0.002"}, 1, "Parameter '[Survey]\\t1' isn't found in the 'runtask.ini' file.\n"},
        {{"[Mesh]", "dx = 10"}, 2, "Section '[Survey]\\t1' isn't found in the 'runtask.ini' file.\n"},
        {{"[Survey]", "t1 = 0.3"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        CTaskLines lines;
        for (const char* t : c.text) lines.push_back(CString(t));
        double t1 = -1;
        StdoutCapture out;
        EXPECT_EQ(get_required_double(lines, "[Survey]", "t1", &t1), c.rc);
        const std::string text = out.Stop();
        const std::string error = "Error! Required parameter '[Survey]\\t1' is missing in the 'runtask.ini' file.\n";
        if (c.note) {
            // The caller's default survives both a missing key and a missing section.
            EXPECT_EQ(t1, -1);
            const size_t note = text.find(c.note), err = text.find(error);
            EXPECT_NE(note, std::string::npos) << text;
            EXPECT_NE(err, std::string::npos) << text;
            EXPECT_LT(note, err);
        } else {
            EXPECT_EQ(t1, 0.3);
            EXPECT_EQ(text, "");
        }
    }
}
