/*
 * Checks what the console functions send to standard output and what they append to the log of the
 * current rank. A test sets the globals that steer them (g_nSize, g_nNode, g_IsTerminal, strt,
 * prev_total), captures standard output around the calls, and compares it with the text read back
 * from the log file. The two differ on purpose: rank prefixes and colour codes belong to the
 * console alone, and ranks above 0 write only to their log. The last tests need real threads,
 * signal codes and pseudo-terminals.
 */
#include <omp.h>

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/console.h"
#include "test_support.h"

namespace
{
// All rules are 71 characters wide, and the centred output is worked out against the same width.
const std::string kRule(71, '-');

// Forces the state of redirected output for every test and puts the old value back afterwards.
// g_IsTerminal is a global, so without the restore a test that turns colours on would change the
// tests after it.
class ConsoleTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        savedTerminal_ = g_IsTerminal;
        g_IsTerminal = 0;  // as when standard output is redirected
    }
    void TearDown() override
    {
        g_IsTerminal = savedTerminal_;
        TempDirTest::TearDown();
    }
    // The name holds the rank, so a test that changes g_nNode has to read the log of that same
    // rank.
    std::string Log(int rank) { return read_file("Kelvo-" + std::to_string(rank) + ".log"); }

    int savedTerminal_ = -1;
};
}  // namespace

TEST_F(ConsoleTest, SingleProcessShowsAndLogsUnchanged)
{
    StdoutCapture out;
    // The return value is the number of characters in the formatted message, here 7 including the
    // newline.
    EXPECT_EQ(u_Print("Done %d\n", 7), 7);
    EXPECT_EQ(out.Stop(), "Done 7\n");
    EXPECT_EQ(Log(0), "Done 7\n");
    EXPECT_STREQ(g_szLogFileName, "Kelvo-0.log");
}

TEST_F(ConsoleTest, LogIsAppendedNeverTruncated)
{
    StdoutCapture out;
    u_Print("one\n");
    u_Print("two\n");
    out.Stop();
    EXPECT_EQ(Log(0), "one\ntwo\n");
}

TEST_F(ConsoleTest, SeveralProcessesOnlyRankZeroShowsWithPrefix)
{
    g_nSize = 4;
    StdoutCapture out0;
    u_Print("Done\n");
    EXPECT_EQ(out0.Stop(), "{0}: Done\n");
    EXPECT_EQ(Log(0), "Done\n");

    // Changing the rank in the same process also switches the log: the next message goes to
    // Kelvo-3.log, and g_szLogFileName follows.
    g_nNode = 3;
    StdoutCapture out3;
    u_Print("Done\n");
    EXPECT_EQ(out3.Stop(), "");
    EXPECT_EQ(Log(3), "Done\n");
    EXPECT_STREQ(g_szLogFileName, "Kelvo-3.log");
}

TEST_F(ConsoleTest, TextFromDataIsNeverAFormat)
{
    StdoutCapture out;
    // The percent signs arrive as an argument. If the finished message were used as a format
    // again, %s and %n would read arguments that do not exist.
    const char* fromFile = "%s%n%d";
    u_Print("%s\n", fromFile);
    EXPECT_EQ(out.Stop(), "%s%n%d\n");
}

TEST_F(ConsoleTest, LongMessageIsCutTo4095)
{
    const std::string big(5000, 'm');
    StdoutCapture out;
    // The return value is the full length of 5000, although only 4095 characters are written, so a
    // caller can tell that the text was cut.
    EXPECT_EQ(u_Print("%s", big.c_str()), 5000);
    EXPECT_EQ(out.Stop(), std::string(4095, 'm'));
}

TEST_F(ConsoleTest, LinePrintCentresOverRule)
{
    StdoutCapture out;
    // The 8 characters leave 63 of the 71 columns: 31 dashes go before the text and 32 after it.
    // The result counts the text alone, not the dashes.
    EXPECT_EQ(u_LinePrint(" Memory "), 8);
    EXPECT_EQ(u_LinePrint("%s", ""), 0);
    // At 69 characters the text is printed bare, without dashes or added newlines, while an empty
    // text gives one full rule.
    const std::string longText(69, 'L');
    EXPECT_EQ(u_LinePrint("%s", longText.c_str()), 69);
    const std::string want = "\n" + std::string(31, '-') + " Memory " + std::string(32, '-') + "\n" +
                             "\n" + kRule + "\n" + longText;
    EXPECT_EQ(out.Stop(), want);
    EXPECT_EQ(Log(0), want);
}

TEST_F(ConsoleTest, LinePrintPrefixFollowsNewlineWithSeveralProcesses)
{
    g_nSize = 2;
    StdoutCapture out;
    // The prefix has to come after the leading newline; before it, "{0}: " would stand alone on
    // the previous line and the rule would lack its rank.
    u_LinePrint(" Memory ");
    const std::string line = std::string(31, '-') + " Memory " + std::string(32, '-') + "\n";
    EXPECT_EQ(out.Stop(), "\n{0}: " + line);
    EXPECT_EQ(Log(0), "\n" + line);
}

TEST_F(ConsoleTest, CenterPrintIndents)
{
    const std::string t68(68, 'c'), t69(69, 'c');
    StdoutCapture out;
    // The indent is half of what the text leaves free: 68 characters give (71-68)/2 = 1 space, and
    // 69 get none. The newline counts as part of the text, so "abc\n" gets (71-4)/2 = 33.
    u_CenterPrint("%s", t68.c_str());
    u_CenterPrint("%s", t69.c_str());
    u_CenterPrint("abc\n");
    EXPECT_EQ(out.Stop(), " " + t68 + t69 + std::string(33, ' ') + "abc\n");
}

TEST_F(ConsoleTest, CenterPrintIndentFollowsPrefixWithSeveralProcesses)
{
    g_nSize = 3;
    StdoutCapture out;
    u_CenterPrint("abc\n");
    EXPECT_EQ(out.Stop(), "{0}: " + std::string(33, ' ') + "abc\n");
    EXPECT_EQ(Log(0), std::string(33, ' ') + "abc\n");
}

TEST_F(ConsoleTest, LineIsRuled)
{
    StdoutCapture out;
    EXPECT_EQ(u_Line(), 0);
    EXPECT_EQ(out.Stop(), kRule + "\n");
}

TEST_F(ConsoleTest, FaceTitleOncePerTitleObject)
{
    // Static arrays keep one address for the whole run, so the repeated call passes the very same
    // title object.
    static const char title[] = "3D Modeling";
    static const char other[] = "Merging";
    StdoutCapture out;
    u_FaceTitle(title);
    const time_t first = strt;
    u_FaceTitle(title);
    // The repeated title and the empty one must add nothing, which the exact size check below
    // confirms.
    u_FaceTitle("");
    const std::string once = out.Stop();
    EXPECT_EQ(once.rfind("\n\n" + kRule + "\n3D Modeling started at ", 0), 0u) << once;
    // Two newlines, a rule with its newline (72), the words, a time stamp of 25 characters with
    // its newline, and the closing rule (72).
    EXPECT_EQ(once.size(), 2 + 72 + strlen("3D Modeling started at ") + 25 + 72) << once;
    EXPECT_EQ(once.substr(once.size() - 72), kRule + "\n");
    EXPECT_EQ(prev_total, -1);

    StdoutCapture again;
    u_FaceTitle(other);
    EXPECT_NE(again.Stop().find("Merging started at "), std::string::npos);
    EXPECT_GE(strt, first);
}

TEST_F(ConsoleTest, PercentLine)
{
    static const char title[] = "Percent test";
    StdoutCapture out;
    u_FaceTitle(title);
    out.Stop();
    // 1 h 2 min 5 s ago; repeated if the clock ticks during the calls.
    std::string shown;
    // The elapsed time is read from the clock at each call, so a second that ends in between would
    // change the text. An attempt counts as undisturbed when the clock still shows the starting
    // second; otherwise up to two more follow.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t before = time(nullptr);
        // 3725 seconds are 3600 + 120 + 5, which has to appear as 1:02:05.
        strt = before - 3725;
        // Without this reset a second attempt would find 35 already shown and print no line for
        // it.
        prev_total = -1;
        StdoutCapture lines;
        u_Percent(35, 50, 3, 10);
        u_Percent(35, 50, 4, 10);  // same percentage: nothing
        u_Percent(0, 50, 4, 10);   // not above 0: nothing
        // A value above 100 prints the closing line. The overall value of -1 and the counts of 0
        // leave their parts out.
        u_Percent(101, -1, 0, 0);
        shown = lines.Stop();
        if (time(nullptr) == before) break;
    }
    EXPECT_EQ(shown,
              ".. 35% (Overall: 50%) - 3 of 10.   1:02:05 elapsed. \n"
              ".. The end.   1:02:05 elapsed. \n");
}

TEST_F(ConsoleTest, PercentOnOtherRanksOnlyEveryTenth)
{
    static const char title[] = "Percent ranks";
    u_FaceTitle(title);
    g_nSize = 4;
    g_nNode = 2;
    StdoutCapture out;
    // On a rank other than 0 the 35 is dropped and the 40, a multiple of ten, goes to the log;
    // neither reaches the console.
    u_Percent(35, -1, 0, 0);
    u_Percent(40, -1, 0, 0);
    EXPECT_EQ(out.Stop(), "");
    const std::string log = Log(2);
    EXPECT_EQ(log.find(".. 35%"), std::string::npos);
    EXPECT_EQ(log.rfind(".. 40%   0:00:0", 0), 0u) << log;
}

TEST_F(ConsoleTest, ColoursOnTerminalOnlyAndNeverInLog)
{
    g_IsTerminal = 1;
    StdoutCapture out;
    u_Error("E\n");
    u_Warning("W\n");
    u_Success("S\n");
    const std::string esc(1, 27);
    // Each message stands between its colour sequence and a reset, and the reset comes after the
    // newline. The log gets the bare text.
    EXPECT_EQ(out.Stop(), esc + "[1;31mE\n" + esc + "[0m" + esc + "[0;93mW\n" + esc + "[0m" + esc +
                              "[4;32mS\n" + esc + "[0m");
    EXPECT_EQ(Log(0), "E\nW\nS\n");

    g_IsTerminal = 0;
    StdoutCapture plain;
    EXPECT_EQ(u_Error("E%d\n", 1), 3);
    EXPECT_EQ(plain.Stop(), "E1\n");
}

TEST_F(ConsoleTest, TextColorSequences)
{
    g_IsTerminal = 1;
    // Colours 0 to 7 add to 30 or 40, and the 0x10 bit selects the bright range: 19 is 0x13 and
    // gives 90+3 = 93, while background 0x14 gives 100+4 = 104. A colour of -1 is left out, except
    // beside a colour 0, where 39 or 29 is written in its place.
    struct Case {
        int attributes, foreground, background;
        const char* want;
    } cases[] = {
        {0x20, -1, -1, "[1m"},       {0, -1, -1, "[0m"},        {0x80, -1, -1, "[7m"},
        {0x60, -1, -1, "[5m"},       {0, -1, 4, "[0;44m"},      {0x20, 1, -1, "[1;31m"},
        {0, 19, -1, "[0;93m"},       {0x40, 2, -1, "[4;32m"},   {0, 2, 4, "[0;32;44m"},
        {0, 0, -1, "[0;30;39m"},     {0, -1, 0, "[0;29;40m"},   {0, 0x13, 0x14, "[0;93;104m"},
    };
    for (const Case& c : cases) {
        StdoutCapture out;
        textcolor(c.attributes, c.foreground, c.background);
        EXPECT_EQ(out.Stop(), std::string(1, 27) + c.want)
            << c.attributes << " " << c.foreground << " " << c.background;
    }
    // The terminal flag is still 1 here, so the silence comes from the rank alone.
    g_nSize = 2;
    g_nNode = 1;
    StdoutCapture other;
    textcolor(0x20, 1, -1);
    EXPECT_EQ(other.Stop(), "");
}

// Messages printed from a parallel loop reach console and log whole.
TEST_F(ConsoleTest, ConcurrentMessagesStayWhole)
{
    const int kMessages = 400;
    StdoutCapture out;
#pragma omp parallel for num_threads(8) schedule(static)
    // Eight threads print at once, so the order of lines is left open and only their wholeness is
    // checked.
    for (int i = 0; i < kMessages; ++i)
        u_Print("message %03d from thread %d with some padding text\n", i, omp_get_thread_num());
    const std::string console = out.Stop();
    for (const std::string& text : {console, Log(0)}) {
        std::istringstream lines(text);
        std::set<int> seen;
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            int n = -1, t = -1;
            char tail[64] = {0};
            // A line torn by another thread would fail this pattern or leave a different tail. The
            // width 63 keeps room for the terminator in the 64-byte buffer.
            ASSERT_EQ(sscanf(line.c_str(), "message %d from thread %d with %63[a-z ]", &n, &t, tail), 3)
                << line;
            EXPECT_STREQ(tail, "some padding text");
            seen.insert(n);
            ++count;
        }
        // The count finds extra or missing lines, and the set finds a number that was printed
        // twice in place of another.
        EXPECT_EQ(count, kMessages);
        EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
    }
    EXPECT_STREQ(g_szLogFileName, "Kelvo-0.log");
}

TEST_F(ConsoleTest, SignalReportDescribesAndRecordsClass)
{
    StdoutCapture out;
    nError = 0;
    // The function is called directly with signal numbers and codes, so no signal is raised and
    // the test process carries on.
    sig_ftest(8, 3);
    sig_ftest(15, 0);
    EXPECT_EQ(out.Stop(),
              "Signal 8(3)!\nFloating point error: floating point division by zero."
              "Signal 15(0)!\nError: Software termination signal from kill.");
    EXPECT_EQ(nError, 2);
    // Both signals get their default action back, so no handler left by the calls above reaches
    // later tests.
    signal(SIGFPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

namespace
{
// A pseudo-terminal pair; the slave is opened without becoming anyone's
// controlling terminal, as a launcher's forwarding channel looks to its
// processes.
struct Pty {
    // The value -1 means not open. The constructor may return early, and the destructor then
    // closes only what was opened.
    int master = -1, slave = -1;
    std::string name;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};
}  // namespace

// Colours go only to the user's terminal: a file, a pipe or a launcher's
// pseudo-terminal (which may be copied to a file) get none.
TEST_F(ConsoleTest, UserTerminalIsTheControllingTerminalOnly)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    const struct {
        const char* what;
        int fd;
    } cases[] = {{"file", fileno(file)}, {"pipe", pipeFds[1]}, {"pseudo-terminal of a launcher", pty.slave}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsUserTerminal(c.fd));
    }

    // Standard output on the launcher's pseudo-terminal: no escape reaches it.
    fflush(stdout);
    // Standard output is flushed before the switch, so earlier text does not land on the
    // pseudo-terminal, and again before the restore, so the message does.
    const int saved = dup(fileno(stdout));
    dup2(pty.slave, fileno(stdout));
    // With -1 u_Error has to find out for itself whether this is the user's terminal; the 0
    // checked below is its answer.
    g_IsTerminal = -1;
    u_Error("E\n");
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    EXPECT_EQ(g_IsTerminal, 0);
    char buf[64] = {0};
    const int flags = fcntl(pty.master, F_GETFL);
    // Without O_NONBLOCK the read would wait forever if nothing had arrived; now it returns an
    // error and the assertion fails.
    fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = read(pty.master, buf, sizeof(buf) - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, (size_t)n).find('\x1b'), std::string::npos) << buf;

    // The same terminal as the controlling terminal of a new session is the
    // user's own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only a process that leads a session without a terminal can take one, so this happens in
        // a child and the test process keeps its own session. The child leaves through _exit,
        // which skips exit handlers and does not flush output buffers copied from the parent.
        if (setsid() < 0) _exit(2);
        const int fd = open(pty.name.c_str(), O_RDWR);
        if (fd < 0) _exit(3);
        // Opening the terminal may already have made it the controlling one; the request settles
        // it where opening alone does not.
        ioctl(fd, TIOCSCTTY, 0);
        _exit(IsUserTerminal(fd) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    fclose(file);
    close(pipeFds[0]);
    close(pipeFds[1]);
}
