/* kvt_rpcx_server: a recording remote-call server on one or more Unix
 * sockets, standing in for the board's processes behind them (the PTP
 * application and the ToD service). Prints one line per call it gets and
 * answers as told on the command line, until SIGINT or SIGTERM (or the
 * given duration). */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kvt_RpcxServer.h"

namespace {

// Set by the signal handler and read by the main loop; volatile sig_atomic_t is the type the
// language allows for that.
volatile sig_atomic_t stopNow = 0;

// Only sets the flag. Printing and stopping the servers stay in main, because few functions may be
// called from a signal handler.
void onSignal(int)
{
    stopNow = 1;
}

void usage(FILE *f)
{
    fprintf(f,
            "usage: kvt_rpcx_server --socket PATH [--socket PATH ...] [options]\n"
            "  --socket PATH      serve calls on this Unix socket (its directory must be private)\n"
            "  --answer ID=VALUE  function ID answers VALUE (default 0)\n"
            "  --delay ID=MS      function ID answers after MS milliseconds\n"
            "  --hang ID          function ID is never answered\n"
            "  --duration S       stop after S seconds (default: on SIGINT or SIGTERM)\n"
            "Each call prints: call socket=PATH func=ID pid=PID uid=UID gid=GID param0=HEX ...\n");
}

// Splits ID=VALUE. Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "0x10=-5"
// gives 16 and -5. Missing digits on either side or trailing text, as in "5=" or "5=3x", make it
// fail.
bool parsePair(const char *text, long &id, long &value)
{
    char *end = nullptr;
    id = strtol(text, &end, 0);
    if (end == text || *end != '=')
        return false;
    const char *v = end + 1;
    value = strtol(v, &end, 0);
    return end != v && *end == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> sockets;
    std::vector<std::pair<int32_t, kvt_RpcxServerAnswerS>> answers;
    // Finds the record of a function ID or adds one, so "--answer 5=1 --delay 5=200" fills a
    // single record. The reference is good only until the next new ID, since push_back may move
    // the records.
    auto answerOf = [&](int32_t id) -> kvt_RpcxServerAnswerS & {
        for (auto &a : answers)
            if (a.first == id)
                return a.second;
        answers.push_back({id, kvt_RpcxServerAnswerS{}});
        return answers.back().second;
    };
    // Negative means no time limit.
    long duration = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // A value that parsePair rejects has already been consumed, but the option name still
        // matches no later branch, so the chain ends in the usage text.
        long id = 0, value = 0;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--socket" && hasValue) {
            sockets.push_back(argv[++i]);
        } else if (a == "--answer" && hasValue && parsePair(argv[++i], id, value)) {
            answerOf(static_cast<int32_t>(id)).result = static_cast<int32_t>(value);
        } else if (a == "--delay" && hasValue && parsePair(argv[++i], id, value) && value >= 0) {
            answerOf(static_cast<int32_t>(id)).delayMs = static_cast<uint32_t>(value);
        } else if (a == "--hang" && hasValue) {
            char *end = nullptr;
            id = strtol(argv[++i], &end, 0);
            if (*end != '\0') {
                usage(stderr);
                return 2;
            }
            answerOf(static_cast<int32_t>(id)).hang = 1;
        } else if (a == "--duration" && hasValue) {
            duration = atol(argv[++i]);
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (sockets.empty()) {
        usage(stderr);
        return 2;
    }
    std::vector<kvt_RpcxServer *> servers;
    for (const auto &path : sockets) {
        kvt_RpcxServer *s = kvt_RpcxServerStart(path.c_str());
        if (s == nullptr) {
            fprintf(stderr, "kvt_rpcx_server: cannot serve %s (directory not private, or bind failed)\n",
                    path.c_str());
            // The servers started before the failing one are stopped before leaving.
            for (auto *started : servers)
                kvt_RpcxServerStop(started);
            return 1;
        }
        // Every socket gets the same set of answers.
        for (const auto &[id, answer] : answers)
            kvt_RpcxServerAnswerSet(s, id, answer);
        servers.push_back(s);
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    printf("serving %zu socket(s)\n", servers.size());
    // Output to a pipe or file is buffered; flushing lets a waiting script see at once that the
    // sockets are served.
    fflush(stdout);

    // Index of the next call to print for each server. This vector, servers and sockets share the
    // same index.
    std::vector<uint32_t> printed(servers.size(), 0);
    // Time is counted in milliseconds of sleep, 50 a pass: a duration of 2 gives 40 passes. Work
    // done within a pass is not counted.
    for (long waited = 0; !stopNow && (duration < 0 || waited < duration * 1000); waited += 50) {
        for (size_t i = 0; i < servers.size(); ++i) {
            kvt_RpcxServerCallS call;
            // Prints all calls recorded since the last pass; the index only moves forward, so none
            // is printed twice.
            while (kvt_RpcxServerCallGet(servers[i], printed[i], &call)) {
                ++printed[i];
                printf("call socket=%s func=%d pid=%d uid=%u gid=%u", sockets[i].c_str(), call.functionId,
                       static_cast<int>(call.pid), call.uid, call.gid);
                for (size_t p = 0; p < call.params.size(); ++p) {
                    printf(" param%zu=", p);
                    // Bytes appear in stored order, two digits each: 01 00 00 00 prints as
                    // 01000000, not as a converted number.
                    for (uint8_t b : call.params[p])
                        printf("%02x", b);
                }
                printf("\n");
            }
        }
        fflush(stdout);
        // Must match the 50 added to waited in the loop header.
        usleep(50000);
    }
    for (auto *s : servers)
        kvt_RpcxServerStop(s);
    return 0;
}
