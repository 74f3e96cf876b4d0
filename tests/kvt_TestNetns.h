/* Test support: network namespaces with veth pairs that are removed when the
 * test ends (also when it fails), child programs run inside them, and
 * packet-socket capture from the test process. */
#ifndef KVT_TEST_NETNS_H
#define KVT_TEST_NETNS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvt_test {

inline bool isRoot()
{
    return geteuid() == 0;
}

inline int shell(const std::string &cmd)
{
    return system(cmd.c_str());
}

/* A namespace of its own with the given veth pairs inside, all up. */
class Netns {
public:
    explicit Netns(const std::string &tag) : name_("kvt" + tag + std::to_string(getpid()))
    {
        shell("ip netns del " + name_ + " >/dev/null 2>&1");
        ok_ = shell("ip netns add " + name_) == 0;
    }
    ~Netns()
    {
        shell("ip netns del " + name_ + " >/dev/null 2>&1");
    }
    Netns(const Netns &) = delete;
    Netns &operator=(const Netns &) = delete;

    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }

    bool addVethPair(const std::string &a, const std::string &b)
    {
        return shell("ip -n " + name_ + " link add " + a + " type veth peer name " + b) == 0 &&
               shell("ip -n " + name_ + " link set " + a + " up") == 0 &&
               shell("ip -n " + name_ + " link set " + b + " up") == 0;
    }

    /* Runs fn with the calling thread inside the namespace; sockets made
     * there stay in it. */
    template <class F>
    auto inside(F &&fn)
    {
        int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        setns(target, CLONE_NEWNET);
        struct Restore {
            int self, target;
            ~Restore()
            {
                setns(self, CLONE_NEWNET);
                close(self);
                close(target);
            }
        } restore{self, target};
        return fn();
    }

private:
    std::string name_;
    bool ok_ = false;
};

/* A program run with stdout and stderr in a file, killed when the object ends. */
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); unlink(outPath_.c_str()); }

    /* argv[0] is the program path; ns, when not empty, runs it inside that namespace. */
    bool start(const std::vector<std::string> &args, const std::string &ns = "")
    {
        char tmpl[] = "/tmp/kvt_child_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            return false;
        outPath_ = tmpl;
        std::vector<std::string> full;
        if (!ns.empty())
            full = {"/usr/sbin/ip", "netns", "exec", ns};
        full.insert(full.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> argv;
            for (auto &a : full)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fd);
        return pid_ > 0;
    }

    /* Waits for the child to end by itself; -1 on time-out. */
    int wait(int timeoutMs)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (wait(2000) < 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }

    bool running()
    {
        return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
    }

    std::string output() const
    {
        std::ifstream in(outPath_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    pid_t pid_ = -1;
    std::string outPath_;
};

/* One captured frame with the time it was read. */
struct Frame {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
    uint8_t pktType = 0;
};

/* Packet-socket capture of every frame that arrives on an interface. */
class Capture {
public:
    Capture() = default;
    ~Capture()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    /* Call inside the interface's namespace. */
    bool open(const std::string &ifName)
    {
        fd_ = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        if (fd_ < 0)
            return false;
        struct sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
        int rcvbuf = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
        return sll.sll_ifindex > 0 && bind(fd_, reinterpret_cast<sockaddr *>(&sll), sizeof sll) == 0;
    }

    /* Incoming frames read for the given time. */
    std::vector<Frame> read(int ms)
    {
        std::vector<Frame> frames;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        struct timeval tv{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buf[65536];
        while (std::chrono::steady_clock::now() < end) {
            struct sockaddr_ll from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                continue;
            if (from.sll_pkttype == PACKET_OUTGOING)
                continue;
            frames.push_back({std::vector<uint8_t>(buf, buf + n), std::chrono::steady_clock::now(), from.sll_pkttype});
        }
        return frames;
    }

private:
    int fd_ = -1;
};

} // namespace kvt_test

#endif
