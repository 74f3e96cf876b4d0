/* The fuzz bodies of the inputs from outside (kvt_FuzzInputs.h) as plain
 * tests: each target's seed corpus (tests/fuzz_corpus/<name>/, kept
 * findings among them), then 20000 inputs from a fixed seed (mutations of
 * the seeds and plain random bytes), all under the sanitizers. The
 * libFuzzer programs (fuzz_<name>.cpp) run the same bodies for as long as
 * they are asked to. */
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kvt_FuzzInputs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Body = int (*)(const uint8_t *, size_t);

std::vector<Bytes> seeds(const std::string &name)
{
    std::vector<Bytes> out;
    const std::string dir = std::string(KVT_SOURCE_DIR) + "/tests/fuzz_corpus/" + name;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    closedir(d);
    return out;
}

/* One input from the seeds: a few byte changes, a cut or a growth, or
 * plain random bytes. */
Bytes mutate(std::mt19937 &rng, const std::vector<Bytes> &pool)
{
    std::uniform_int_distribution<int> byte(0, 255);
    if (pool.empty() || rng() % 8 == 0) {
        Bytes b(rng() % 200);
        for (auto &x : b)
            x = static_cast<uint8_t>(byte(rng));
        return b;
    }
    Bytes b = pool[rng() % pool.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 4) {
        case 0:
            if (!b.empty())
                b[rng() % b.size()] = static_cast<uint8_t>(byte(rng));
            break;
        case 1:
            if (!b.empty())
                b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 2:
            b.resize(b.empty() ? 0 : rng() % (b.size() + 1));
            break;
        default:
            b.insert(b.begin() + static_cast<long>(b.empty() ? 0 : rng() % b.size()), 1 + rng() % 8,
                     static_cast<uint8_t>(byte(rng)));
            break;
        }
    }
    return b;
}

struct Target {
    const char *name;
    Body body;
};

void PrintTo(const Target &t, std::ostream *os)
{
    *os << t.name;
}

class FuzzInputs : public testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, SeedsAndFixedSeedInputsPassTheBody)
{
    const Target &t = GetParam();
    const std::vector<Bytes> pool = seeds(t.name);
    ASSERT_FALSE(pool.empty()) << "no seeds for " << t.name;
    for (const Bytes &b : pool) {
        /* An exact copy on the heap: a read past its end shows. */
        const Bytes copy(b);
        t.body(copy.data(), copy.size());
    }
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) {
        const Bytes b = mutate(rng, pool);
        t.body(b.data(), b.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         testing::Values(Target{"esmc_pdu", kvt_FuzzInputs::esmcPdu},
                                         Target{"tod_sentence", kvt_FuzzInputs::todSentence},
                                         Target{"rpcx_reply", kvt_FuzzInputs::rpcxReply},
                                         Target{"sockts_egress", kvt_FuzzInputs::socktsEgress}),
                         [](const testing::TestParamInfo<Target> &i) { return std::string(i.param.name); });

} // namespace
