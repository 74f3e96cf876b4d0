/* Test helper of the show commands: the diagnostics stream into a temporary
 * file while the object lives, read back by text(). */
#ifndef KVT_TEST_DIAG_OUT_H
#define KVT_TEST_DIAG_OUT_H

#include <cstdio>
#include <string>

#include "kvt_DebugBoard.h"

class kvt_TestDiagOut {
public:
    kvt_TestDiagOut()
    {
        file_ = tmpfile();
        kvt_DebugBoardFnS fns{};
        fns.outputFile = &kvt_TestDiagOut::outputFile;
        kvt_DebugBoardFnSet(&fns);
    }
    ~kvt_TestDiagOut()
    {
        kvt_DebugBoardFnSet(nullptr);
        if (file_ != nullptr)
            fclose(file_);
        file_ = nullptr;
    }
    kvt_TestDiagOut(const kvt_TestDiagOut &) = delete;
    kvt_TestDiagOut &operator=(const kvt_TestDiagOut &) = delete;

    bool ok() const { return file_ != nullptr; }

    /* What the commands wrote since the last call (the file starts over). */
    std::string text()
    {
        std::string t;
        if (file_ == nullptr)
            return t;
        fflush(file_);
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
            t.append(buf, n);
        fclose(file_);
        file_ = tmpfile();
        return t;
    }

private:
    /* One capture at a time: the board's output hook takes no context. */
    static inline FILE *file_ = nullptr;
    static FILE *outputFile() { return file_; }
};

#endif
