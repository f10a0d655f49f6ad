/*
 * Drives CString through appending, searching, buffer growth, formatting and trimming, and
 * compares the results with fixed expectations. Each check goes through CString_SelfTestCheck,
 * which prints only failures; the macro then clears the local flag result, and later checks still
 * run. The steps reuse a and b, so their order matters.
 */
#include "foundation/CString.h"
#include "foundation/CString_selftest_report.h"

#include <cstdio>
#include <cstring>

bool CString_SelfTestCheck(bool ok, const char* condition, const char* file, int line)
{
    if (!ok) printf("CString self-test failed (%s) at %s:%d\n", condition, file, line);
    return ok;
}

#define SELFTEST_CHECK(cond) \
    do { \
        if (!CString_SelfTestCheck((cond), #cond, __FILE__, __LINE__)) result = false; \
    } while (0)

bool CString_SelfTest()
{
    bool result = true;
    int x;

    CString a(""), b;
    SELFTEST_CHECK(a==b);
    SELFTEST_CHECK(a=="");
    SELFTEST_CHECK(b=="");

    a += "string";
    b = a + CString("2");
    SELFTEST_CHECK(a=="string");
    SELFTEST_CHECK(b=="string2");

    // 1024 bytes exceed the 256-byte inline buffer, so the text must survive the move to the heap.
    char* p = a.GetBuffer(1024);
    SELFTEST_CHECK(a=="string");
    SELFTEST_CHECK(strcmp(p, "string")==0);

    b = a + CString("2");
    SELFTEST_CHECK(b=="string2");

    x = b.Find('2');
    SELFTEST_CHECK(x==6);
    x = b.Find('3');
    SELFTEST_CHECK(x==-1);
    x = b.ReverseFind('2');
    SELFTEST_CHECK(x==6);
    x = b.ReverseFind('i');
    SELFTEST_CHECK(x==3);
    x = b.ReverseFind('Z');
    SELFTEST_CHECK(x==-1);
    x = b.Find("Z");
    SELFTEST_CHECK(x==-1);
    x = b.Find("g2");
    SELFTEST_CHECK(x==5);

    a = "0000000000111111111122222222223333333333444444444455555555556666666666"
        "777777777788888888889999999999";
    b = a + a + a + a + a;
    // b holds 5 * 100 digits; "x = " and the newline add 5, giving 505, so Mid(500) leaves 5
    // characters.
    a.Format("x = %s\n", static_cast<const char*>(b));
    SELFTEST_CHECK(a.GetLength()==505);
    b = a.Mid(500);
    SELFTEST_CHECK(b.GetLength()==5);

    char buf[256];
    snprintf(buf, sizeof(buf), "%s", static_cast<const char*>(CString(0, "MyTest=%d, %.1f", 10, 20.1f)));
    SELFTEST_CHECK(CString(buf)=="MyTest=10, 20.1");

    // Storing 0 shortens the string, so the loop drops three zeros and stops at '5'.
    a = "2.15000";
    while (a.GetLength() > 0 && a.GetAt(a.GetLength() - 1) == '0') a.SetAt(a.GetLength() - 1, 0);
    a += "f";
    SELFTEST_CHECK(a=="2.15f");
    a.AppendFormat(", %g", 3.14);
    SELFTEST_CHECK(a=="2.15f, 3.14");

    return result;
}
