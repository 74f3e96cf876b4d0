/* Test support: network namespaces with veth pairs that are removed when the
 * test ends (also when it fails, crashes or is killed), child programs run
 * inside them, temporary files, and packet-socket capture from the test
 * process. */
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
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

/* The running test program's path, to run it again as a peer or holder. */
inline std::string selfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

#ifndef KVT_SOURCE_DIR
#error "kvt_TestNetns.h needs KVT_SOURCE_DIR: its reaper is scripts/kvt-reaper"
#endif

/* Clean-up that outlives the test process. On first use a small shell
 * process (scripts/kvt-reaper) is started in a session of its own, outside
 * the test's process tree (so neither Ctrl-C at the terminal nor a kill of
 * the test's tree reaches it, and it holds none of the test's files or
 * sockets). It keeps
 * the list of the namespaces, processes and files that this process made.
 * When the test process is gone, however it ended (normal end, failed
 * assertion, exit from a fatal error report, crash, Ctrl-C, SIGTERM, even
 * SIGKILL), its end of the socket closes and the shell stops the listed
 * processes and every process still inside a listed namespace, then removes
 * the namespaces (their veth pairs go with them) and the files. Objects that
 * clean up after themselves take their entries off the list, so after a
 * normal end there is nothing left to do. */
class Reaper {
public:
    enum class Kind { NETNS, FILE };

    static void add(Kind kind, const std::string &what) { instance().send('+', kindName(kind), what); }
    static void remove(Kind kind, const std::string &what) { instance().send('-', kindName(kind), what); }

    /* A process is known by its number and start time, so that a later
     * process that got the same number is never stopped. */
    static void addProcess(pid_t pid) { instance().send('+', "pid", std::to_string(pid) + " " + startTime(pid)); }
    static void removeProcess(pid_t pid) { instance().send('-', "pid", std::to_string(pid)); }

private:
    /* The shell's part is scripts/kvt-reaper. */
    static constexpr const char *SCRIPT = KVT_SOURCE_DIR "/scripts/kvt-reaper";

    static const char *kindName(Kind kind) { return kind == Kind::NETNS ? "ns" : "file"; }

    /* Field 22 of /proc/<pid>/stat, or "0" when it cannot be read. */
    static std::string startTime(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(") ");
        if (close == std::string::npos)
            return "0";
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 22 && rest >> field; ++i)
            if (i == 22)
                return field;
        return "0";
    }

    static Reaper &instance()
    {
        static Reaper reaper;
        return reaper;
    }

    Reaper() { fd_ = start(); }

    static int start()
    {
        int sv[2];
        if (access(SCRIPT, R_OK) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        sigset_t none;
        sigemptyset(&none);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        const long maxFd = sysconf(_SC_OPEN_MAX);
        const pid_t child = fork();
        if (child == 0) {
            /* Only async-signal-safe calls up to the exec: the test may have
             * threads. The middle process ends at once, so the shell is left
             * to init, in a session of its own. */
            if (fork() != 0)
                _exit(0);
            setsid();
            dup2(sv[1], 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
                for (long fd = 3; fd < maxFd; ++fd)
                    close(static_cast<int>(fd));
            sigaction(SIGINT, &ignore, nullptr);
            sigaction(SIGTERM, &ignore, nullptr);
            sigaction(SIGHUP, &ignore, nullptr);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execl("/bin/bash", "bash", SCRIPT, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        if (child < 0) {
            close(sv[0]);
            return -1;
        }
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return sv[0];
    }

    void send(char op, const char *kind, const std::string &what)
    {
        /* One line a record: names with blanks or line ends are not ours. */
        if (fd_ < 0 || what.empty() || what.find_first_of("\n\r") != std::string::npos)
            return;
        const std::string line = std::string(1, op) + " " + kind + " " + what + "\n";
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    std::mutex mutex_;
};

/* A file made under /tmp from a prefix (and a suffix), open for writing;
 * removed with the object, and by the reaper when the process ends first. */
class TempFile {
public:
    explicit TempFile(const std::string &prefix, const std::string &suffix = "")
    {
        std::string pattern = "/tmp/" + prefix + "XXXXXX" + suffix;
        fd_ = mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd_ >= 0) {
            path_ = pattern;
            Reaper::add(Reaper::Kind::FILE, path_);
        }
    }
    ~TempFile()
    {
        closeFd();
        if (!path_.empty()) {
            unlink(path_.c_str());
            Reaper::remove(Reaper::Kind::FILE, path_);
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }

    /* Writes the whole text and closes the file; false when it failed. */
    bool writeAndClose(const std::string &text)
    {
        bool ok = fd_ >= 0;
        for (size_t done = 0; ok && done < text.size();) {
            const ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
        closeFd();
        return ok;
    }

    void closeFd()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

/* A namespace of its own with the given veth pairs inside, all up. */
class Netns {
public:
    explicit Netns(const std::string &tag) : name_("kvt" + tag + std::to_string(getpid()))
    {
        Reaper::add(Reaper::Kind::NETNS, name_);
        shell("ip netns del " + name_ + " >/dev/null 2>&1");
        ok_ = shell("ip netns add " + name_) == 0;
    }
    ~Netns()
    {
        shell("ip netns del " + name_ + " >/dev/null 2>&1");
        Reaper::remove(Reaper::Kind::NETNS, name_);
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

/* A program run with stdout and stderr in a file, killed when the object
 * ends (by the reaper when the test process ends first). */
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    /* argv[0] is the program path; ns, when not empty, runs it inside that namespace. */
    bool start(const std::vector<std::string> &args, const std::string &ns = "")
    {
        stop();
        status_ = -1;
        out_ = std::make_unique<TempFile>("kvt_child_");
        if (!out_->ok())
            return false;
        const int fd = out_->fd();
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
        out_->closeFd();
        if (pid_ > 0)
            Reaper::addProcess(pid_);
        return pid_ > 0;
    }

    /* Waits for the child to end by itself: its exit status (128 + the
     * signal number when a signal ended it), -1 on time-out or when it never
     * ran. Once it has ended, the status stays. */
    int wait(int timeoutMs)
    {
        for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 10) {
            if (reaped(WNOHANG))
                break;
            usleep(10000);
        }
        return pid_ > 0 ? -1 : status_;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (wait(2000) < 0) {
                kill(pid_, SIGKILL);
                reaped(0);
            }
        }
    }

    bool running() { return pid_ > 0 && !reaped(WNOHANG); }

    /* The child's process id while it has not been reaped, else -1. */
    pid_t pid() const { return pid_; }

    bool signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

    std::string output() const
    {
        if (!out_)
            return "";
        std::ifstream in(out_->path());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    /* True once the child has ended and been reaped (its status kept). */
    bool reaped(int options)
    {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
        }
        if (r != pid_ && !(r < 0 && errno == ECHILD))
            return false;
        status_ = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Reaper::removeProcess(pid_);
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    std::unique_ptr<TempFile> out_;
};

/* One captured frame with the time the kernel received it. */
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
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        return sll.sll_ifindex > 0 && bind(fd_, reinterpret_cast<sockaddr *>(&sll), sizeof sll) == 0;
    }

    /* Incoming frames read for the given time. Each frame carries the
     * kernel's receive time, so that a reader that a busy machine runs late
     * still sees the frames' spacing on the wire. */
    std::vector<Frame> read(int ms)
    {
        using namespace std::chrono;
        std::vector<Frame> frames;
        auto end = steady_clock::now() + milliseconds(ms);
        struct timeval tv{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buf[65536];
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
        while (steady_clock::now() < end) {
            struct sockaddr_ll from{};
            struct iovec iov{buf, sizeof buf};
            struct msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fd_, &msg, 0);
            if (n < 0)
                continue;
            if (from.sll_pkttype == PACKET_OUTGOING)
                continue;
            const auto steadyNow = steady_clock::now();
            auto at = steadyNow;
            for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                    continue;
                struct timespec stamp{};
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                struct timespec realNow{};
                clock_gettime(CLOCK_REALTIME, &realNow);
                const auto age = seconds(realNow.tv_sec - stamp.tv_sec) + nanoseconds(realNow.tv_nsec - stamp.tv_nsec);
                if (age >= nanoseconds(0))
                    at = steadyNow - duration_cast<steady_clock::duration>(age);
            }
            frames.push_back({std::vector<uint8_t>(buf, buf + n), at, from.sll_pkttype});
        }
        return frames;
    }

private:
    int fd_ = -1;
};

} // namespace kvt_test

#endif
