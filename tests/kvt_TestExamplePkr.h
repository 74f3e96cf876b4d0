/* Test helpers of the application's clock-recovery side: what a call
 * prints on standard output, text search, and the count of the process's
 * POSIX timers. */
#ifndef KVT_TEST_EXAMPLE_PKR_H
#define KVT_TEST_EXAMPLE_PKR_H

#include <cstdio>
#include <fstream>
#include <string>

#include "kvt_TestLogFile.h"

/* What fn prints on standard output (the library's lines included). */
template <class Fn>
std::string kvt_TestPrinted(Fn fn)
{
    fflush(stdout);
    kvt_TestFdCapture cap(1);
    fn();
    fflush(stdout);
    return cap.text();
}

inline bool kvt_TestHas(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* POSIX timers of this process (/proc/self/timers). The platform keeps the
 * process's first timer id, which reads as NULL, unarmed for good: a test
 * that counts sets and deletes one timer first. */
inline int kvt_TestTimerCount()
{
    std::ifstream in("/proc/self/timers");
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.rfind("ID:", 0) == 0)
            ++n;
    return n;
}

#endif
