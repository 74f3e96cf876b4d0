/* The benchmark programs' command-line checks (bench/kvt_BenchArgs.h): --help
 * answers with the usage and status 0; what a program cannot use ends it
 * with one line and status 2 before it measures anything. A stand-in main
 * with two positional numbers and a real-valued option runs each command
 * line in a child process. */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../bench/kvt_BenchArgs.h"

namespace {

const char *const USAGE = "usage: bench_x [COUNT [RATE]] [--level L]\n";

/* A bench main: COUNT 1..1000 (default 7), RATE 1..500 (default 50), or
 * --level L from -1 to 1. Prints what it takes. */
void benchMain(std::vector<std::string> words)
{
    words.insert(words.begin(), "bench_x");
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    const kvt_bench::Args args(argc, argv.data(), "bench_x", USAGE);
    if (argc > 1 && std::string(argv[1]) == "--level") {
        if (argc != 3)
            args.refuse("--level needs a value");
        fprintf(stderr, "level %g\n", args.real("--level", argv[2], -1, 1));
        exit(0);
    }
    args.positionalCount(2);
    fprintf(stderr, "count %lld rate %lld\n", args.positional(1, "COUNT", 7, 1, 1000),
            args.positional(2, "RATE", 50, 1, 500));
    exit(0);
}

struct Case {
    std::vector<std::string> words;
    int status;
    const char *line; /* the whole standard error, a regular expression */
};

TEST(BenchArgs, EveryCommandLineIsTakenOrRefusedInOneLine)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* no thread of its own: fork alone */
    const char *const more = "; --help shows the usage\n$";
    const Case cases[] = {
        {{}, 0, "^count 7 rate 50\n$"},
        {{"12"}, 0, "^count 12 rate 50\n$"},
        {{"12", "500"}, 0, "^count 12 rate 500\n$"},
        {{"--level", "-0.5"}, 0, "^level -0.5\n$"},
        {{"abc"}, 2, "^bench_x: COUNT wants a whole number from 1 to 1000, not 'abc'"},
        {{"12abc"}, 2, "^bench_x: COUNT wants a whole number from 1 to 1000, not '12abc'"},
        {{"0"}, 2, "^bench_x: COUNT wants a whole number from 1 to 1000, not '0'"},
        {{"99999999999999999999999"}, 2, "^bench_x: COUNT wants a whole number from 1 to 1000"},
        {{"-5"}, 2, "^bench_x: COUNT wants a whole number from 1 to 1000, not '-5'"},
        {{"12", "501"}, 2, "^bench_x: RATE wants a whole number from 1 to 500, not '501'"},
        {{"1", "2", "3"}, 2, "^bench_x: unexpected argument '3'"},
        {{"--fast"}, 2, "^bench_x: unknown option '--fast'"},
        {{"--level", "nan"}, 2, "^bench_x: --level wants a number from -1 to 1, not 'nan'"},
        {{"--level", "inf"}, 2, "^bench_x: --level wants a number from -1 to 1, not 'inf'"},
        {{"--level", "1e300"}, 2, "^bench_x: --level wants a number from -1 to 1, not '1e300'"},
        {{"--level"}, 2, "^bench_x: --level needs a value"},
        {{"--help"}, 0, "^$"},
        {{"12", "-h"}, 0, "^$"},
    };
    for (const Case &c : cases) {
        std::string text;
        for (const std::string &w : c.words)
            text += " " + w;
        SCOPED_TRACE("bench_x" + text);
        const std::string line = c.status == 2 ? std::string(c.line) + ".*" + more : c.line;
        EXPECT_EXIT(benchMain(c.words), testing::ExitedWithCode(c.status), line);
    }
}

TEST(BenchArgs, HelpPrintsTheUsageOnTheStandardOutput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        benchMain({"--help"});
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, USAGE);
}

} // namespace
