/* Command line of a benchmark program, checked before it measures anything:
 * --help (or -h) anywhere prints the program's usage on the standard output
 * and ends it with status 0; what the program cannot use (an unknown
 * option, a value that is not a number or lies outside its range, an
 * argument too many) gets one line on the standard error, "NAME: what is
 * wrong; --help shows the usage", and exit status 2. */
#ifndef KVT_BENCH_ARGS_H
#define KVT_BENCH_ARGS_H

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvt_bench {

class Args {
public:
    /* usage: the whole text --help prints, starting "usage: NAME ...". */
    Args(int argc, char **argv, const char *name, const char *usage) : argc_(argc), argv_(argv), name_(name)
    {
        for (int i = 1; i < argc; ++i) {
            if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
                fputs(usage, stdout);
                exit(0);
            }
        }
    }

    [[noreturn]] void refuse(const std::string &why) const
    {
        fprintf(stderr, "%s: %s; --help shows the usage\n", name_, why.c_str());
        exit(2);
    }

    /* text as a whole number from lo to hi, for what (an option's or an
     * argument's name). */
    long long integer(const char *what, const char *text, long long lo, long long hi) const
    {
        char *end = nullptr;
        errno = 0;
        const long long v = strtoll(text, &end, 10);
        if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi)
            refuse(std::string(what) + " wants a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + ", not '" + text + "'");
        return v;
    }

    /* text as a finite number from lo to hi. */
    double real(const char *what, const char *text, double lo, double hi) const
    {
        char *end = nullptr;
        const double v = strtod(text, &end);
        if (end == text || *end != '\0' || !(v >= lo && v <= hi)) {
            char range[80];
            snprintf(range, sizeof range, " wants a number from %g to %g, not '", lo, hi);
            refuse(std::string(what) + range + text + "'");
        }
        return v;
    }

    /* Positional argument k (1 is the first) as a whole number from lo to
     * hi, or dflt when it is not given. Call positionalCount first. */
    long long positional(int k, const char *what, long long dflt, long long lo, long long hi) const
    {
        return k < argc_ ? integer(what, argv_[k], lo, hi) : dflt;
    }

    /* At most n positional arguments and no option. */
    void positionalCount(int n) const
    {
        for (int i = 1; i < argc_; ++i)
            if (argv_[i][0] == '-' && !isNumber(argv_[i]))
                refuse(std::string("unknown option '") + argv_[i] + "'");
        if (argc_ - 1 > n)
            refuse(n == 0 ? std::string("takes no arguments, not '") + argv_[1] + "'"
                          : std::string("unexpected argument '") + argv_[n + 1] + "'");
    }

private:
    static bool isNumber(const char *text)
    {
        char *end = nullptr;
        strtod(text, &end);
        return end != text && *end == '\0';
    }

    int argc_;
    char **argv_;
    const char *name_;
};

} // namespace kvt_bench

#endif
