/*
 * Exercises CString through its public calls: growth from the inline buffer to the heap, cutting,
 * appending, searching, comparing, formatting and failed allocation. Most tests build a small
 * string, apply one operation and compare the text, often with a std::string built alongside as
 * the reference. Several pass a string its own text as the argument, where the source could be
 * overwritten before it is read. The final tests cover misuse, which ends the process, and refused
 * memory, which throws and leaves the value as it was.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/CString.h"
#include "foundation/CString_selftest_report.h"
#include "test_support.h"

TEST(CStringSelfTest, PassesSilently)
{
    StdoutCapture out;
    EXPECT_TRUE(CString_SelfTest());
    EXPECT_EQ(out.Stop(), "");
}

TEST(CStringSelfTest, FailedCheckPrintsItsLine)
{
    StdoutCapture out;
    // The check returns the condition it was given and prints only when that is false, so the
    // captured text holds the line for 42 and nothing for 43.
    EXPECT_FALSE(CString_SelfTestCheck(false, "a==b", "CString_selftest.cpp", 42));
    EXPECT_TRUE(CString_SelfTestCheck(true, "a==\"\"", "CString_selftest.cpp", 43));
    EXPECT_EQ(out.Stop(), "CString self-test failed (a==b) at CString_selftest.cpp:42\n");
}

// Growth: inline up to 254 characters (capacity 255), then heap 2n+1; the
// capacity never shrinks until Empty.
TEST(CStringGrowth, InlineThenHeap)
{
    // The n of 2n+1 counts the terminator: 255 characters need 256 bytes and get 2*256+1 = 513,
    // while 1000 characters need 1001 and get 2003.
    struct Case {
        size_t length;
        size_t capacity;
    } cases[] = {
        {0, 255}, {1, 255}, {254, 255}, {255, 513}, {256, 515}, {1000, 2003},
    };
    for (const Case& c : cases) {
        std::string text(c.length, 'q');
        CString s(text.c_str());
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(s.GetAllocSize(), c.capacity) << "length " << c.length;
        EXPECT_EQ(std::string(s), text);
    }
}

TEST(CStringGrowth, AppendingPastInlineMovesToHeapAndKeepsCapacity)
{
    CString s(std::string(254, 'a').c_str());
    EXPECT_EQ(s.GetAllocSize(), 255u);
    s += 'b';
    EXPECT_EQ(s.GetLength(), 255u);
    EXPECT_EQ(s.GetAllocSize(), 513u);
    EXPECT_EQ(std::string(s), std::string(254, 'a') + "b");
    // A shorter value reuses the heap block, so the capacity stays at 513; only Empty goes back to
    // the inline 255.
    s = "short";
    EXPECT_EQ(s.GetAllocSize(), 513u);
    EXPECT_TRUE(s == "short");
    s.Empty();
    EXPECT_EQ(s.GetAllocSize(), 255u);
    EXPECT_TRUE(s == "");
}

TEST(CStringGrowth, ReserveCutsAndEmpties)
{
    CString s("abcdef");
    // The size given to Reserve includes the terminator, so 3 leaves room for two characters and
    // "abcdef" is cut to "ab". Growing again to 10 does not bring the lost text back.
    s.Reserve(3);
    EXPECT_TRUE(s == "ab");
    s.Reserve(10);
    EXPECT_TRUE(s == "ab");
    s.Reserve(0);
    EXPECT_TRUE(s == "");
}

TEST(CStringCuts, LeftRightMid)
{
    const CString abc("abc"), abcdef("abcdef"), empty;
    // Counts beyond the end are clipped, not refused: Mid(2, 10) of six characters gives the
    // remaining four. A start at the length or past it gives an empty string.
    struct Case {
        const char* name;
        CString got;
        const char* want;
    } cases[] = {
        {"Left(5) of abc", abc.Left(5), "abc"},
        {"Left(3) of abc", abc.Left(3), "abc"},
        {"Left(2) of abc", abc.Left(2), "ab"},
        {"Left(0) of abc", abc.Left(0), ""},
        {"Right(5) of abc", abc.Right(5), "abc"},
        {"Right(2) of abc", abc.Right(2), "bc"},
        {"Right(0) of abc", abc.Right(0), ""},
        {"Mid(2,10)", abcdef.Mid(2, 10), "cdef"},
        {"Mid(2,2)", abcdef.Mid(2, 2), "cd"},
        {"Mid(5,1)", abcdef.Mid(5, 1), "f"},
        {"Mid(6,1)", abcdef.Mid(6, 1), ""},
        {"Mid(7,1)", abcdef.Mid(7, 1), ""},
        {"Mid(1,0)", abcdef.Mid(1, 0), ""},
        {"Mid(4)", abcdef.Mid(4), "ef"},
        {"Mid(6)", abcdef.Mid(6), ""},
        {"Left(1) of empty", empty.Left(1), ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(static_cast<const char*>(c.got), c.want) << c.name;
        // The stored length is compared separately because STREQ stops at the first zero byte and
        // would miss a length that disagrees with the text.
        EXPECT_EQ(c.got.GetLength(), strlen(c.want)) << c.name;
    }
    // The cuts return new strings, so the source must still hold its full text.
    EXPECT_TRUE(abcdef == "abcdef");
}

TEST(CStringAppend, SelfAppendDoubles)
{
    // Inline, and across the move to the heap (the source moves with it).
    for (size_t len : {3u, 200u, 300u}) {
        // With 3 the doubled text stays inline. With 200 it reaches 400 characters and passes the
        // inline limit of 254. With 300 it starts on the heap, where a capacity of 603 has room
        // for 600 characters and the terminator.
        std::string text;
        for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
        CString s(text.c_str());
        s += s;
        EXPECT_EQ(std::string(s), text + text) << len;
    }
}

TEST(CStringAppend, OwnTextAsCStringArgument)
{
    std::string text(200, 'x');
    text += "tail";
    CString s(text.c_str());
    const char* inner = static_cast<const char*>(s) + 200;
    s += inner;  // growth moves the buffer the argument points into
    EXPECT_EQ(std::string(s), text + "tail");
    CString t("abcdef");
    // Source and destination overlap, as the text from offset 2 is assigned to the string that
    // holds it; "cdef" has to arrive whole.
    t = static_cast<const char*>(t) + 2;
    EXPECT_TRUE(t == "cdef");
}

TEST(CStringAppend, NullAndEmptyLeaveValue)
{
    CString s("abc");
    // A null pointer counts as empty text: appending it changes nothing, assigning it clears the
    // string, and constructing from it gives length 0.
    s += static_cast<const char*>(nullptr);
    s += "";
    s += CString();
    EXPECT_TRUE(s == "abc");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s == "");
    CString n(static_cast<const char*>(nullptr));
    EXPECT_EQ(n.GetLength(), 0u);
}

TEST(CStringAccess, SetAtZeroEndsString)
{
    CString s("abc");
    // The index equal to the length may be read and gives the terminator. Writing there is not
    // allowed, as the death test shows for SetAt(3).
    EXPECT_EQ(s.GetAt(3), 0);
    // Storing a zero also shortens the recorded length, so the "c" behind it no longer belongs to
    // the string.
    s.SetAt(1, 0);
    EXPECT_TRUE(s == "a");
    EXPECT_EQ(s.GetLength(), 1u);
}

TEST(CStringAccess, GetBufferReleaseBuffer)
{
    CString s("ab");
    // GetBuffer keeps the present text and makes room for 600 bytes. The caller then writes
    // directly into the buffer, so ReleaseBuffer has to be told the new length, here 550.
    char* p = s.GetBuffer(600);
    EXPECT_STREQ(p, "ab");
    strcpy(p, std::string(550, 'z').c_str());
    s.ReleaseBuffer(550);
    EXPECT_EQ(s.GetLength(), 550u);
    EXPECT_EQ(std::string(s), std::string(550, 'z'));
}

TEST(CStringSearch, FindOnEmptyAndValues)
{
    CString empty, s("abcabc");
    EXPECT_EQ(empty.Find('a'), -1);
    EXPECT_EQ(empty.Find("a"), -1);
    EXPECT_EQ(empty.ReverseFind('a'), -1);
    // A null search text is reported as not found, the same -1 as for a missing character.
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(s.Find("ca"), 2);
    EXPECT_EQ(s.ReverseFind('a'), 3);
    EXPECT_EQ(s.ReverseFind('c'), 5);
}

TEST(CStringCompare, ByLengthAndBytes)
{
    EXPECT_TRUE(CString("ab") == CString("ab"));
    EXPECT_FALSE(CString("ab") == CString("abc"));
    EXPECT_FALSE(CString("abc") == "ab");
    EXPECT_TRUE(CString("abc") != "abd");
    EXPECT_FALSE(CString("abc") != "abc");
    const char text[] = "abc";
    EXPECT_TRUE(text == CString("abc"));
    EXPECT_TRUE("abd" != CString("abc"));
}

TEST(CStringFormat, LongTextGrowsUntilItFits)
{
    const std::string big(5000, 'k');
    CString s;
    // 5000 characters do not fit the inline buffer, so the formatted length has to drive the
    // growth.
    s.Format("%s", big.c_str());
    EXPECT_EQ(s.GetLength(), 5000u);
    EXPECT_EQ(std::string(s), big);
    // Retries must not reuse a consumed argument list.
    s.Format("%s|%d|%s", big.c_str(), 77, "end");
    EXPECT_EQ(std::string(s), big + "|77|end");
    CString a("x");
    // AppendFormat writes behind the existing "x", which must survive the growth for the 5001
    // characters that follow.
    a.AppendFormat("%s%d", big.c_str(), 5);
    EXPECT_EQ(std::string(a), "x" + big + "5");
}

TEST(CStringFormat, ArgumentsFromOwnBuffer)
{
    CString s("hello");
    // Both arguments point into the string being replaced, so the result has to be complete before
    // the old text is overwritten.
    s.Format("[%s] [%s]", static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_STREQ(static_cast<const char*>(s), "[hello] [hello]");
    CString big(std::string(300, 'b').c_str());
    // The 601 characters would fit the capacity of 603 already held, so formatting straight into
    // that buffer would destroy the arguments while they are read.
    big.Format("%s-%s", static_cast<const char*>(big), static_cast<const char*>(big));
    EXPECT_EQ(std::string(big), std::string(300, 'b') + "-" + std::string(300, 'b'));
    CString t("ab");
    t.AppendFormat("%s%s", static_cast<const char*>(t), static_cast<const char*>(t));
    EXPECT_STREQ(static_cast<const char*>(t), "ababab");
}

TEST(CStringFormat, ConstructorFormats)
{
    CString s(0, "MyTest=%d, %.1f", 10, 20.1f);
    EXPECT_STREQ(static_cast<const char*>(s), "MyTest=10, 20.1");
}

using CStringDeathTest = ::testing::Test;

TEST_F(CStringDeathTest, ChecksEndTheProcessInEveryBuild)
{
    // With length 3, reading is allowed up to index 3 and writing up to 2, and an inline string
    // can hold 254 characters, so each call here is just outside its range. EXPECT_DEATH runs the
    // statement in a child process, which leaves s intact for the next one.
    CString s("abc");
    EXPECT_DEATH(s.GetAt(4), "check failed");
    EXPECT_DEATH(s[4], "check failed");
    EXPECT_DEATH(s.SetAt(3, 'x'), "check failed");
    EXPECT_DEATH(s.ReleaseBuffer(255), "check failed");
    const CString& c = s;
    EXPECT_DEATH(c[5], "check failed");
}

// Huge requests must fail cleanly rather than end the process.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer calls this function at startup. Without the option it would end the process
    // on the huge request below, and the bad_alloc could not be observed.
    return "allocator_may_return_null=1";
}

namespace
{
// The sanitizer build may print its own warning before ours.
bool ends_with_allocation_error(const std::string& err)
{
    const std::string want = "CString: Allocation Error!\n";
    return err.size() >= want.size() && err.compare(err.size() - want.size(), want.size(), want) == 0;
}
}  // namespace

TEST(CStringAllocation, FailureThrowsAndKeepsTheValue)
{
    // Even doubled, this value fits a 64-bit size_t, so the request stays huge instead of wrapping
    // round to a small one that would succeed.
    const size_t huge = size_t(1) << 62;
    CString inlineValue("keep");
    testing::internal::CaptureStderr();
    EXPECT_THROW(inlineValue.Reserve(huge), std::bad_alloc);
    EXPECT_TRUE(ends_with_allocation_error(testing::internal::GetCapturedStderr()));
    // A failed Reserve must not have released or replaced the old buffer: text and capacity are
    // checked for an inline value here and for a heap value below, where 300 characters give
    // 2*301+1 = 603.
    EXPECT_TRUE(inlineValue == "keep");
    EXPECT_EQ(inlineValue.GetAllocSize(), 255u);

    CString heapValue(std::string(300, 'h').c_str());
    testing::internal::CaptureStderr();
    EXPECT_THROW(heapValue.Reserve(huge), std::bad_alloc);
    EXPECT_TRUE(ends_with_allocation_error(testing::internal::GetCapturedStderr()));
    EXPECT_EQ(std::string(heapValue), std::string(300, 'h'));
    EXPECT_EQ(heapValue.GetAllocSize(), 603u);
}
