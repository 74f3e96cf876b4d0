/* Output of a benchmark program: its figures only. The library prints
 * trace lines, task and signal-task notes and queue-full warnings of its
 * own on the standard output and error; while an Output object lives, those
 * go to the file named by KVT_BENCH_TRACE (appended), or nowhere when it is
 * not set, and the figures go to the standard output the program was
 * started with (figures()); the program's own errors go to its standard
 * error (errors()). */
#ifndef KVT_BENCH_OUT_H
#define KVT_BENCH_OUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>
#endif

namespace kvt_bench {

class Output {
public:
    Output()
    {
        fflush(stdout);
        fflush(stderr);
        const int out = dup(STDOUT_FILENO);
        const int err = dup(STDERR_FILENO);
        figures_ = out >= 0 ? fdopen(out, "w") : nullptr;
        errors_ = err >= 0 ? fdopen(err, "w") : nullptr;
        if (figures_ == nullptr || errors_ == nullptr) {
            /* Nothing redirected: everything stays where it was. */
            if (figures_ != nullptr)
                fclose(figures_);
            if (errors_ != nullptr)
                fclose(errors_);
            figures_ = stdout;
            errors_ = stderr;
            return;
        }
        setvbuf(figures_, nullptr, _IOLBF, 0);
        setvbuf(errors_, nullptr, _IONBF, 0);
        const char *path = getenv("KVT_BENCH_TRACE");
        const int trace = open(path != nullptr && *path != '\0' ? path : "/dev/null",
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (trace >= 0) {
            dup2(trace, STDOUT_FILENO);
            dup2(trace, STDERR_FILENO);
            close(trace);
        } else {
            fprintf(errors_, "cannot open %s; the library's own output is shown\n", path);
        }
    }

    /* Library threads may still print while the program ends: the standard
     * streams stay on the trace file, only the figures are flushed. */
    ~Output()
    {
        fflush(stdout);
        fflush(stderr);
        fflush(figures_);
    }

    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    FILE *figures() const { return figures_; }
    FILE *errors() const { return errors_; }

private:
    FILE *figures_ = stdout;
    FILE *errors_ = stderr;
};

/* A stream buffer that writes to a FILE, for reporters that take an ostream. */
class FileBuf : public std::streambuf {
public:
    explicit FileBuf(FILE *file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        return static_cast<std::streamsize>(fwrite(s, 1, static_cast<size_t>(n), file_));
    }
    int sync() override { return fflush(file_) == 0 ? 0 : -1; }

private:
    FILE *file_;
};

#if __has_include(<benchmark/benchmark.h>)

/* --help (or -h): the usage, the legend (what each benchmark of the table
 * measures) and Google Benchmark's options on the standard output, exit
 * status 0. Called before the Output object exists. */
inline void answerGoogleBenchmarkHelp(int argc, char **argv, const char *const *legend)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            const char *name = strrchr(argv[0], '/');
            printf("usage: %s [--benchmark_* options of Google Benchmark]\n", name != nullptr ? name + 1 : argv[0]);
            for (const char *const *line = legend; *line != nullptr; ++line)
                printf("%s\n", *line);
            printf("\n");
            benchmark::PrintDefaultHelp();
            exit(0);
        }
    }
}

/* Google Benchmark's table on the figures stream, without the machine and
 * library context that its console reporter prints first; each line of
 * legend says what a benchmark of the table measures. */
inline int runGoogleBenchmarks(int argc, char **argv, const Output &out, const char *const *legend)
{
    class Reporter : public benchmark::ConsoleReporter {
    public:
        Reporter(FILE *figures, FILE *errors) : ConsoleReporter(OO_Tabular), outBuf_(figures), errBuf_(errors)
        {
            SetOutputStream(&out_);
            SetErrorStream(&err_);
        }
        bool ReportContext(const Context &context) override
        {
            name_field_width_ = context.name_field_width;
            printed_header_ = false;
            prev_counters_.clear();
            return true;
        }

    private:
        FileBuf outBuf_, errBuf_;
        std::ostream out_{&outBuf_};
        std::ostream err_{&errBuf_};
    };

    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        /* Initialize took the flags it knows; the standard error is the
         * trace file's by now. */
        const char *name = strrchr(argv[0], '/');
        fprintf(out.errors(), "%s: unknown option '%s'; --help shows the usage\n", name != nullptr ? name + 1 : argv[0],
                argv[1]);
        return 2;
    }
    for (const char *const *line = legend; *line != nullptr; ++line)
        fprintf(out.figures(), "%s\n", *line);
    Reporter reporter(out.figures(), out.errors());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

#endif

} // namespace kvt_bench

#endif
