/* Figures of a process read from /proc for the benches that compare our
 * process with a ptp4l process: CPU time, resident size, thread wake-ups,
 * and the ptp4l process that runs a given configuration file. */
#ifndef KVT_BENCH_PROC_H
#define KVT_BENCH_PROC_H

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace kvt_bench {

/* utime + stime of a process in seconds (this process: getrusage);
 * negative when unreadable. */
inline double processCpuSeconds(pid_t pid)
{
    if (pid == getpid()) {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* Resident size in kB (VmRSS); -1 when unreadable. */
inline long processRssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

/* Context switches (voluntary and not) of the threads of a process by
 * thread name; threads that ended are not counted, so read over a window in
 * which the process keeps its threads. */
using SwitchesByThread = std::map<std::string, unsigned long long>;

inline SwitchesByThread threadSwitches(pid_t pid)
{
    SwitchesByThread byName;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr)
        return byName;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream in(base + "/" + e->d_name + "/status");
        std::string line, name;
        unsigned long long total = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoull(line.substr(line.find(':') + 1));
        }
        byName[name] += total;
    }
    closedir(dir);
    return byName;
}

inline unsigned long long processSwitches(pid_t pid)
{
    unsigned long long total = 0;
    for (const auto &[name, n] : threadSwitches(pid))
        total += n;
    return total;
}

/* The pid of the ptp4l process that runs with the given configuration
 * file, waiting up to 5 s for it; -1 when there is none. */
inline pid_t findPtp4l(const std::string &confPath)
{
    for (int tries = 0; tries < 50; tries++) {
        DIR *dir = opendir("/proc");
        if (dir == nullptr)
            return -1;
        pid_t found = -1;
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name != "ptp4l")
                continue;
            std::ifstream cmd(std::string("/proc/") + e->d_name + "/cmdline");
            const std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
            if (args.find(confPath) != std::string::npos)
                found = static_cast<pid_t>(atoi(e->d_name));
        }
        closedir(dir);
        if (found > 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

} // namespace kvt_bench

#endif
