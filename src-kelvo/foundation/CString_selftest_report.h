#pragma once
// One check of the CString self-test: prints the failure line when ok is
// false and returns ok.
bool CString_SelfTestCheck(bool ok, const char* condition, const char* file, int line);
