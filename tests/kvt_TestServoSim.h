/* Virtual-time network model of the clock-recovery tests and the servo
 * bench: a master sending Sync and answering Delay_Req at fixed rates over
 * paths whose one-way delay is a base plus packet delay variation, events in
 * time order on a virtual clock, and the reference PI servo with the gains
 * common PTP software uses by default. */
#ifndef KVT_TEST_SERVO_SIM_H
#define KVT_TEST_SERVO_SIM_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "kvt_SimClock.h"

/* ---- delay profiles ------------------------------------------------------------------ */

enum class kvt_TestPdvKind { Gamma, Congestion, File };

/* Delay of a lost packet in a profile's file (the simulator drops it). */
constexpr int64_t KVT_TEST_PDV_LOST = -1;

struct kvt_TestPdvProfile {
    kvt_TestPdvKind kind = kvt_TestPdvKind::Gamma;
    double baseNs = 50000;       /* fixed one-way delay */
    double gammaShape = 1.5;
    double gammaMeanNs = 30000;
    double burstShare = 0.10;    /* congestion: share of packets in bursts */
    double burstMeanPackets = 8; /* mean burst length */
    double burstMinNs = 200000, burstMaxNs = 1000000;
    std::vector<std::pair<int64_t, int64_t>> file; /* forward, reverse delay per exchange (ns; lost: < 0) */
    /* A route change: from routeAtSec to routeBackSec (seconds from the
     * start) the base delays are higher by these amounts. */
    double routeAtSec = -1, routeBackSec = -1;
    double routeFwdNs = 0, routeRevNs = 0;
    /* An outage: every packet sent in [outageAtSec, outageAtSec + outageSec) is lost. */
    double outageAtSec = -1, outageSec = 0;
    /* A one-way load that comes and goes: from loadAtSec on, the forward
     * packets queue for a further exponential delay of mean loadMeanNs for
     * loadOnSec, then for none for loadOffSec, and so on. The path's own
     * delay stays as it is. */
    double loadAtSec = -1, loadOnSec = 300, loadOffSec = 300;
    double loadMeanNs = 0;
};

/* Reads "forward reverse" delays in ns, one exchange a line; '#' starts a
 * comment. A packet that was lost in the capture is marked with "-" or
 * "lost" in place of its delay, or with a negative delay. False with a
 * reason for a file that cannot be used. */
/* One delay field of a profile file: ns, or a loss mark. */
inline bool kvt_TestPdvField(const char *text, long long &ns)
{
    if (strcmp(text, "-") == 0 || strcmp(text, "lost") == 0) {
        ns = KVT_TEST_PDV_LOST;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v > 10000000000LL)
        return false;
    ns = v < 0 ? KVT_TEST_PDV_LOST : v;
    return true;
}

inline bool kvt_TestPdvReadFile(const std::string &path, kvt_TestPdvProfile &profile, std::string &why)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        why = "cannot open " + path;
        return false;
    }
    char line[256];
    unsigned lineNo = 0;
    profile.file.clear();
    while (fgets(line, sizeof line, f) != nullptr) {
        ++lineNo;
        char *hash = strchr(line, '#');
        if (hash != nullptr)
            *hash = '\0';
        char a[32] = {}, b[32] = {}, extra[2] = {};
        const int n = sscanf(line, "%31s %31s %1s", a, b, extra);
        if (n <= 0)
            continue;
        long long fwd = 0, rev = 0;
        if (n != 2 || !kvt_TestPdvField(a, fwd) || !kvt_TestPdvField(b, rev)) {
            why = "line " + std::to_string(lineNo) + ": expected two delays in ns (0..1e10, or - or lost for a lost packet)";
            fclose(f);
            return false;
        }
        profile.file.emplace_back(fwd, rev);
    }
    fclose(f);
    if (profile.file.empty()) {
        why = "no delays in " + path;
        return false;
    }
    profile.kind = kvt_TestPdvKind::File;
    return true;
}

class kvt_TestPdvModel {
public:
    kvt_TestPdvModel(const kvt_TestPdvProfile &p, uint64_t seed)
        : p_(p), rng_(seed), gamma_(p.gammaShape, p.gammaMeanNs / p.gammaShape)
    {
    }
    /* Delay of the next exchange's forward or reverse packet sent atSec
     * from the start (ns; negative: lost). */
    double next(bool forward, double atSec = 0)
    {
        const int d = forward ? 0 : 1;
        if (p_.kind == kvt_TestPdvKind::File) {
            const auto &e = p_.file[index_[d]++ % p_.file.size()];
            const int64_t v = forward ? e.first : e.second;
            return v < 0 || lost(atSec) ? -1.0 : static_cast<double>(v) + route(forward, atSec);
        }
        double delay = p_.baseNs + route(forward, atSec) + gamma_(rng_);
        if (forward && loaded(atSec))
            delay += std::exponential_distribution<double>(1.0 / p_.loadMeanNs)(rng_);
        if (p_.kind == kvt_TestPdvKind::Congestion) {
            const double exitP = 1.0 / p_.burstMeanPackets;
            const double enterP = exitP * p_.burstShare / (1.0 - p_.burstShare);
            burst_[d] = burst_[d] ? uni_(rng_) >= exitP : uni_(rng_) < enterP;
            if (burst_[d])
                delay += p_.burstMinNs + uni_(rng_) * (p_.burstMaxNs - p_.burstMinNs);
        }
        return lost(atSec) ? -1.0 : delay;
    }

private:
    bool lost(double atSec) const { return atSec >= p_.outageAtSec && atSec < p_.outageAtSec + p_.outageSec; }
    bool loaded(double atSec) const
    {
        if (p_.loadAtSec < 0 || atSec < p_.loadAtSec || p_.loadMeanNs <= 0 || p_.loadOnSec <= 0)
            return false;
        return std::fmod(atSec - p_.loadAtSec, p_.loadOnSec + std::max(p_.loadOffSec, 0.0)) < p_.loadOnSec;
    }
    double route(bool forward, double atSec) const
    {
        if (p_.routeAtSec < 0 || atSec < p_.routeAtSec || (p_.routeBackSec >= 0 && atSec >= p_.routeBackSec))
            return 0.0;
        return forward ? p_.routeFwdNs : p_.routeRevNs;
    }

    kvt_TestPdvProfile p_;
    std::mt19937_64 rng_;
    std::gamma_distribution<double> gamma_;
    std::uniform_real_distribution<double> uni_{0.0, 1.0};
    bool burst_[2] = {false, false};
    size_t index_[2] = {0, 0};
};

/* ---- event loop ---------------------------------------------------------------------- */

/* Sync every 1/rate s from time 0; Delay_Req half a period later; an engine
 * cycle every cyclePeriodNs; a sample hook every samplePeriodNs. Every hook
 * runs with the virtual time set to its event time. */
struct kvt_TestServoSim {
    kvt_VirtualTimeS *vt = nullptr;
    int64_t startNs = 0;
    double syncRate = 16, delayReqRate = 16;
    int64_t cyclePeriodNs = 125000000;
    int64_t samplePeriodNs = 62500000;
    /* (send time = t1, arrival reference time) */
    std::function<void(int64_t t1, int64_t arrival)> onSync;
    /* (send reference time, arrival reference time = t4) */
    std::function<void(int64_t sendRef, int64_t t4)> onDelayReqSent;
    std::function<void(int64_t sendRef, int64_t t4)> onDelayResp;
    std::function<void(int64_t now)> onCycle;
    std::function<void(int64_t now)> onSample;
    /* Forward and reverse delays; a negative value loses the packet. */
    std::function<double(bool forward, int64_t sendRef)> delay;

    void run(int64_t durationNs)
    {
        enum Kind { SyncSend, SyncArrive, ReqSend, RespArrive, Cycle, Sample };
        struct Ev {
            int64_t t;
            int kind;
            int64_t a, b;
            uint64_t seq;
            bool operator>(const Ev &o) const { return t != o.t ? t > o.t : seq > o.seq; }
        };
        std::priority_queue<Ev, std::vector<Ev>, std::greater<Ev>> q;
        uint64_t seq = 0;
        auto push = [&](int64_t t, int kind, int64_t a = 0, int64_t b = 0) { q.push(Ev{t, kind, a, b, seq++}); };
        const int64_t end = startNs + durationNs;
        const auto syncPeriod = static_cast<int64_t>(1e9 / syncRate);
        const auto reqPeriod = static_cast<int64_t>(1e9 / delayReqRate);
        push(startNs, SyncSend);
        push(startNs + reqPeriod / 2, ReqSend);
        push(startNs + cyclePeriodNs, Cycle);
        push(startNs, Sample);
        while (!q.empty()) {
            const Ev e = q.top();
            q.pop();
            if (e.t > end)
                break;
            kvt_VirtualTimeSet(vt, e.t);
            switch (e.kind) {
            case SyncSend: {
                const double d = delay(true, e.t);
                if (d >= 0)
                    push(e.t + static_cast<int64_t>(d), SyncArrive, e.t);
                push(e.t + syncPeriod, SyncSend);
                break;
            }
            case SyncArrive:
                if (onSync)
                    onSync(e.a, e.t);
                break;
            case ReqSend: {
                const double d = delay(false, e.t);
                if (d >= 0) {
                    const int64_t t4 = e.t + static_cast<int64_t>(d);
                    if (onDelayReqSent)
                        onDelayReqSent(e.t, t4);
                    /* The answer comes back after the base delay. */
                    push(t4 + 50000, RespArrive, e.t, t4);
                }
                push(e.t + reqPeriod, ReqSend);
                break;
            }
            case RespArrive:
                if (onDelayResp)
                    onDelayResp(e.a, e.b);
                break;
            case Cycle:
                if (onCycle)
                    onCycle(e.t);
                push(e.t + cyclePeriodNs, Cycle);
                break;
            case Sample:
                if (onSample)
                    onSample(e.t);
                push(e.t + samplePeriodNs, Sample);
                break;
            }
        }
    }
};

/* ---- the reference PI servo ------------------------------------------------------------- */

/* The PI servo of common PTP software with its default gains: kp =
 * min(0.7 s^-0.3, 0.7/s), ki = min(0.3 s^0.4, 0.3/s), s the Sync interval.
 * The first two offsets give the frequency and a step when the offset is
 * above 20 us; then every offset sets the frequency to -(kp o + drift) and
 * drift += ki o. Offsets are local - master, ns; output ppb. */
class kvt_TestPiServo {
public:
    explicit kvt_TestPiServo(double syncIntervalSec)
    {
        kp_ = std::min(0.7 * std::pow(syncIntervalSec, -0.3), 0.7 / syncIntervalSec);
        ki_ = std::min(0.3 * std::pow(syncIntervalSec, 0.4), 0.3 / syncIntervalSec);
    }
    double kp() const { return kp_; }
    double ki() const { return ki_; }

    struct Out {
        bool setFreq = false;
        double ppb = 0;
        bool step = false;
        double stepNs = 0;
    };

    Out sample(double offsetNs, int64_t localTs)
    {
        Out o;
        switch (state_) {
        case 0:
            offset1_ = offsetNs;
            ts1_ = localTs;
            state_ = 1;
            return o;
        case 1: {
            const double dt = static_cast<double>(localTs - ts1_) / 1e9;
            if (dt <= 0) {
                state_ = 0;
                return o;
            }
            drift_ += (offsetNs - offset1_) / dt;
            drift_ = std::clamp(drift_, -MAX_PPB, MAX_PPB);
            o.setFreq = true;
            o.ppb = -drift_;
            if (std::fabs(offsetNs) > 20000) {
                o.step = true;
                o.stepNs = -offsetNs;
            }
            state_ = 2;
            return o;
        }
        default: {
            const double kiTerm = ki_ * offsetNs;
            double ppb = kp_ * offsetNs + drift_ + kiTerm;
            if (ppb < -MAX_PPB || ppb > MAX_PPB)
                ppb = std::clamp(ppb, -MAX_PPB, MAX_PPB);
            else
                drift_ += kiTerm;
            o.setFreq = true;
            o.ppb = -ppb;
            return o;
        }
        }
    }

private:
    static constexpr double MAX_PPB = 900000000;
    double kp_ = 0, ki_ = 0, drift_ = 0, offset1_ = 0;
    int64_t ts1_ = 0;
    int state_ = 0;
};

#endif
