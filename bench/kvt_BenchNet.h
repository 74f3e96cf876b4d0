/* Namespaces of the benches that run ptp4l next to our engine: a hub
 * namespace linked to another one by a veth pair, an address on each end. */
#ifndef KVT_BENCH_NET_H
#define KVT_BENCH_NET_H

#include <string>

#include "kvt_TestNetns.h"

namespace kvt_bench {

/* A veth pair hubIf (in hub) - spokeIf (moved into spoke), both up, with
 * hubAddr and spokeAddr ("a.b.c.d/len"; an empty text: no address). */
inline bool linkSpoke(kvt_test::Netns &hub, const std::string &hubIf, const std::string &hubAddr,
                      kvt_test::Netns &spoke, const std::string &spokeIf, const std::string &spokeAddr)
{
    using kvt_test::shell;
    const std::string inHub = "ip -n " + hub.name() + " ", inSpoke = "ip -n " + spoke.name() + " ";
    return hub.addVethPair(hubIf, spokeIf) && shell(inHub + "link set " + spokeIf + " netns " + spoke.name()) == 0 &&
           shell(inSpoke + "link set " + spokeIf + " up") == 0 &&
           (hubAddr.empty() || shell(inHub + "addr add " + hubAddr + " dev " + hubIf) == 0) &&
           (spokeAddr.empty() || shell(inSpoke + "addr add " + spokeAddr + " dev " + spokeIf) == 0);
}

} // namespace kvt_bench

#endif
