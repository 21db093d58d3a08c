#pragma once
// Private to os_posix.cpp and os_linux.cpp: the system calls a test may fault go
// through AMBERGEL_OS_CALL, which the tests' build of these two files points at
// their double of those calls (tests/os_faults.hpp), so that a fault meets the
// code above it in the test's own process.
#if defined(AMBERGEL_OS_FAULTS)
#include "os_faults.hpp"
#define AMBERGEL_OS_CALL(call) os_faults::call
#else
#define AMBERGEL_OS_CALL(call) ::call
#endif
