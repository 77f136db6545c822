// Failure injection for the library's nothrow operator new. The test program
// that links fail_new.cpp replaces the global nothrow forms (the only ones
// the library uses); each call is counted and the nth one from arming can be
// made to fail. Optionally only calls made from code in one loaded module
// (zolproxy.so) count, so that the test's own and the driver's allocations
// are never touched.
#pragma once

#include <cstdint>

namespace zoltest {

// Counts only calls whose caller lies in a module whose path ends in
// `suffix` (null: every call counts). Set before arming.
void CountNewFrom(const char* suffix);
// The nth counted nothrow new from now on (1 = the next) returns null; 0
// only counts. Resets the count.
void FailNthNew(uint32_t nth);
// Counted calls since the last FailNthNew, and whether the armed one failed.
uint32_t NewCalls();
bool NewFailed();

}  // namespace zoltest
