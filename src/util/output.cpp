// SPDX-License-Identifier: MIT
#include "util/output.h"

#include "util/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

namespace {

// ---- temporary files removed at signal time ----------------------------------

// Every signal whose default action ends the process and that can be
// caught: a user's or a supervisor's request (HUP, INT, QUIT, TERM, USR1,
// USR2), a reader gone (PIPE), a timer (ALRM, VTALRM, PROF) or a CPU limit
// (XCPU). SIGXFSZ is ignored while an output is open instead (see
// FileSizeSignalIgnored), so that a file-size limit fails the write.
constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
                               SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// The temporary files that exist at this moment. A handler may only use
// async-signal-safe calls, so the paths live in static buffers; a slot is
// filled and emptied with the end signals blocked, never half-written when the
// handler reads it.
struct TemporarySlot {
    volatile std::sig_atomic_t used;
    char path[PATH_MAX];
};
constexpr int kSlots = kMaxOpenOutputs;
TemporarySlot g_temporaries[kSlots];

extern "C" void remove_temporaries_and_end(int sig)
{
    for (TemporarySlot& slot : g_temporaries) {
        if (slot.used != 0) unlink(slot.path);
    }
    // End as the signal would have: default action, signal sent again. It is
    // blocked while this handler runs and is delivered when it returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Installs the handler for every end signal whose action is still the
// default one (a signal the process was told to ignore stays ignored).
void install_signal_handlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (int sig : kEndSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kEndSignals) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            sigaction(sig, &action, nullptr);
        }
    }
}

// While any output is open, SIGXFSZ (a write past the file-size limit,
// `ulimit -f`) is ignored, so that the write fails with EFBIG and is reported
// like any failed write instead of killing the run with a temporary file
// left. A process started with the signal ignored or caught keeps that.
int g_outputsOpen = 0;
bool g_restoreFileSizeSignal = false;

void output_opened()
{
    if (g_outputsOpen++ != 0) return;
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGXFSZ, SIG_IGN);
        g_restoreFileSizeSignal = true;
    }
}

void output_closed()
{
    if (--g_outputsOpen != 0 || !g_restoreFileSizeSignal) return;
    std::signal(SIGXFSZ, SIG_DFL);
    g_restoreFileSizeSignal = false;
}

// Holds the end signals back for the life of the object, so that a temporary
// file and its slot come and go together.
class EndSignalsHeld {
public:
    EndSignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~EndSignalsHeld()
    {
        const int saved = errno;
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
        errno = saved;
    }
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

private:
    sigset_t m_previous;
};

// Call with the end signals held.
int take_slot(const std::string& path)
{
    // The kernel refuses longer paths, so a created file always fits.
    if (path.size() >= sizeof(g_temporaries[0].path)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        TemporarySlot& slot = g_temporaries[i];
        if (slot.used == 0) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.used = 1;
            return i;
        }
    }
    return -1;
}

void release_slot(int index)
{
    if (index >= 0) g_temporaries[index].used = 0;
}

// ---- what a path leads to ---------------------------------------------------------

// How an output path is to be written.
struct OutputPlan {
    enum Kind { kReplace, kDirect } kind = kReplace;
    std::string target;      // the file to replace (links followed)
    bool existed = false;    // a file is there now
    struct stat previous {}; // ...and its status
};

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// Follows the symbolic links at path, link after link, to the file an output
// must replace. False with errno when the path cannot name an output.
bool plan_output(const std::string& path, LinkAtPath links, OutputPlan& plan)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (path.back() == '/') {
        errno = EISDIR;
        return false;
    }
    if (links == LinkAtPath::replace) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
        } else if (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ||
                   S_ISBLK(st.st_mode)) {
            // Renamed over the link itself; a FIFO, socket or device there
            // is replaced the same way, never opened: opening a FIFO with no
            // reader would wait forever.
            plan.target = path;
            return true;
        }
    }
    // What the path leads to decides, not how it is spelt: a device, a FIFO
    // or a socket is written where it is, wherever the path runs through.
    struct stat leadsTo {};
    const bool exists = stat(path.c_str(), &leadsTo) == 0;
    if (exists && S_ISDIR(leadsTo.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(leadsTo.st_mode)) {
        plan.kind = OutputPlan::kDirect;
        return true;
    }
    std::string current = path;
    constexpr int kMaxLinks = 40;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            if (exists) {
                // A regular file that the link's text does not name: a
                // descriptor of a process (/proc/self/fd/N) of a file since
                // deleted. It has no directory to put a new file in.
                plan.kind = OutputPlan::kDirect;
                return true;
            }
            plan.target = current;  // a new file (a dangling link's target)
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            if (!S_ISREG(st.st_mode)) {
                plan.kind = OutputPlan::kDirect;
                return true;
            }
            plan.target = current;
            plan.existed = true;
            plan.previous = st;
            return true;
        }
        if (hops == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return false;
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        current = link.front() == '/' ? link : directory_of(current) + link;
    }
}

// A name for a temporary file beside target: hidden, recognisably derived from
// the output's name, with a part that differs from run to run and try to try.
// pid: the process's, passed in by a caller that makes many names.
std::string temporary_name(const std::string& target, unsigned attempt, std::uint64_t pid)
{
    static std::uint64_t counter = 0;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix = (pid << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull) ^ attempt;
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string unique;
    for (int i = 0; i < 10; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        unique.push_back(kDigits[(mix >> 33) % 36]);
    }
    const std::string dir = directory_of(target);
    // Long names are cut so that the temporary name stays within NAME_MAX.
    const std::string base = target.substr(dir.size()).substr(0, 200);
    return dir + "." + base + "." + unique + ".part";
}

std::string temporary_name(const std::string& target, unsigned attempt)
{
    return temporary_name(target, attempt, static_cast<std::uint64_t>(getpid()));
}

// Renames from to to unless to exists (EEXIST then). A file system
// without RENAME_NOREPLACE gets a hard link and the unlink of from, which
// refuses an existing name as well.
bool rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Syncs the folder path's name is in, so that a rename into it lasts.
bool sync_folder_of(const std::string& path)
{
    const std::string dir = directory_of(path);
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
}

}  // namespace

bool is_standard_output(const std::string& path)
{
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0) return false;
    if (!S_ISREG(out.st_mode) && !S_ISFIFO(out.st_mode) && !S_ISSOCK(out.st_mode)) return false;
    struct stat at {};
    if (stat(path.c_str(), &at) != 0) return false;
    return at.st_dev == out.st_dev && at.st_ino == out.st_ino;
}

bool written_through_temporary(const std::string& path, LinkAtPath links)
{
    OutputPlan plan;
    return plan_output(path, links, plan) && plan.kind == OutputPlan::kReplace;
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(const std::string& path, LinkAtPath links)
{
    discard();
    // A disk is never an output, and no file is made among the device
    // nodes (callers word this earlier, with util/device.h).
    if (disk_output(path) != DiskOutput::none) {
        errno = EPERM;
        return false;
    }
    OutputPlan plan;
    if (!plan_output(path, links, plan)) return false;
    bool opened = false;
    if (plan.kind == OutputPlan::kDirect) {
        opened = open_direct(path);
    } else if (!plan.existed || access(plan.target.c_str(), W_OK) == 0) {
        opened = open_temporary(plan.target, plan.existed ? &plan.previous : nullptr);
    }
    if (opened) {
        output_opened();
        m_counted = true;
    }
    return opened;
}

bool OutputFile::open_direct(const std::string& path)
{
    m_file = open_file(path, "wb");
    return m_file != nullptr;
}

bool OutputFile::open_temporary(const std::string& target, const struct stat* previous)
{
    install_signal_handlers();
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string temp = temporary_name(target, attempt);
        if (temp.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        int fd = -1;
        {
            EndSignalsHeld held;
            fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_slot = take_slot(temp);
                if (m_slot < 0) {
                    // More outputs at once than can be cleaned up at signal time.
                    unlink(temp.c_str());
                    ::close(fd);
                    errno = EMFILE;
                    return false;
                }
                m_temp = temp;
            }
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        m_target = target;
        if (previous != nullptr) {
            // Best effort for the owner (only root may give a file away); the
            // permission bits are set after it, since a change of owner may
            // clear set-id bits.
            if (previous->st_uid != geteuid() || previous->st_gid != getegid()) {
                [[maybe_unused]] const int ignored = fchown(fd, previous->st_uid, previous->st_gid);
            }
            if (fchmod(fd, previous->st_mode & 07777) != 0) {
                const int err = errno;
                ::close(fd);
                discard();
                errno = err;
                return false;
            }
        }
        m_file.reset(fdopen(fd, "w+b"));
        if (!m_file) {
            const int err = errno;
            ::close(fd);
            discard();
            errno = err;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

bool OutputFile::write(const void* data, std::size_t length)
{
    return write_all(m_file.get(), data, length);
}

std::optional<std::uint64_t> OutputFile::flushed_end()
{
    if (!seekable()) {
        errno = m_file ? ESPIPE : EBADF;
        return std::nullopt;
    }
    if (std::fflush(m_file.get()) != 0) return std::nullopt;
    const off_t end = ftello(m_file.get());
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

bool OutputFile::write_at(std::uint64_t offset, const void* data, std::size_t length)
{
    const std::optional<std::uint64_t> end = flushed_end();
    if (!end) return false;
    if (offset > *end || length > *end - offset) {
        errno = EINVAL;
        return false;
    }
    // A positioned write leaves the stream's own position at the end.
    return pwrite_all(fileno(m_file.get()), data, length, offset);
}

bool OutputFile::reserve(std::uint64_t length)
{
    const std::optional<std::uint64_t> end = flushed_end();
    if (!end) return false;
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - *end) {
        errno = EFBIG;
        return false;
    }
    const auto newEnd = static_cast<off_t>(*end + length);
    return ftruncate(fileno(m_file.get()), newEnd) == 0 && fseeko(m_file.get(), newEnd, SEEK_SET) == 0;
}

bool OutputFile::commit()
{
    if (!m_file) {
        errno = EBADF;
        return false;
    }
    errno = 0;
    if (m_rule.sync && !m_temp.empty() &&
        (std::fflush(m_file.get()) != 0 || ::fsync(fileno(m_file.get())) != 0)) {
        const int err = io_errno();
        discard();
        errno = err;
        return false;
    }
    if (!close_checked(m_file)) {
        const int err = io_errno();
        discard();
        errno = err;
        return false;
    }
    if (m_temp.empty()) {
        discard();
        return true;
    }
    EndSignalsHeld held;
    if (!(m_rule.noReplace ? rename_no_replace(m_temp, m_target) : std::rename(m_temp.c_str(), m_target.c_str()) == 0)) {
        const int err = errno;
        discard();
        errno = err;
        return false;
    }
    if (m_rule.sync && !sync_folder_of(m_target)) {
        // Renamed, but not known to be on the medium: no success. The file
        // keeps its name; the caller says it cannot be relied on.
        const int err = errno;
        release_slot(m_slot);
        m_slot = -1;
        m_temp.clear();
        discard();
        errno = err;
        return false;
    }
    release_slot(m_slot);
    m_slot = -1;
    m_temp.clear();
    m_target.clear();
    discard();
    return true;
}

void OutputFile::discard()
{
    const int saved = errno;
    m_rule = {};
    m_file.reset();
    if (!m_temp.empty()) {
        EndSignalsHeld held;
        unlink(m_temp.c_str());
        release_slot(m_slot);
    }
    m_slot = -1;
    m_temp.clear();
    m_target.clear();
    if (m_counted) {
        output_closed();
        m_counted = false;
    }
    errno = saved;
}

// ---- a batch of outputs in one directory ----------------------------------

struct OutputBatch::Output {
    enum Kind {
        kNew,       // nothing at the name: a new file
        kExisting,  // a regular file: replaced, its mode and owner kept
        kReplace,   // a link, FIFO, socket or character device: replaced as it is
        kRefused,   // err says why
    } kind = kNew;
    int err = 0;
    std::string name;
    struct stat found {};     // what the name holds (kExisting)
    bool leads = false;       // the name leads to a file (links followed)...
    std::uint64_t device = 0; // ...this one
    std::uint64_t inode = 0;
    std::string temp;         // its temporary file, while there is one
    int fd = -1;              // ...and its descriptor, while open
    std::uint64_t written = 0;
};

namespace {
// What opening an output counts against the next look for a waiting signal,
// as if it were that many bytes written: the look comes every so many files
// or so many bytes, whichever is first.
constexpr std::uint64_t kOpenCost = 64 * 1024;
constexpr std::uint64_t kLookEvery = 4 * 1024 * 1024;
}  // namespace

OutputBatch::OutputBatch(const std::string& dir)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &m_previous);
    output_opened();
    m_pid = static_cast<std::uint64_t>(getpid());
    m_uid = geteuid();
    m_realUid = getuid();
    const mode_t mask = umask(0);
    umask(mask);
    m_newMode = 0666 & ~mask;
    m_gid = getegid();
    m_dirPath = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    // O_PATH: the directory needs no read permission of its own, only what
    // creating and renaming files in it takes.
    m_dir = ::open(m_dirPath.empty() ? "." : m_dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0 && (errno == EMFILE || errno == ENFILE)) {
        // No descriptor to spare for the directory (the temporary files need
        // one): the names are reached through its path instead.
        m_dir = AT_FDCWD;
        m_prefix = m_dirPath;
    } else if (m_dir < 0) {
        m_dirErr = errno;
    }
}

OutputBatch::~OutputBatch()
{
    const int saved = errno;
    for (std::size_t i = 0; i < m_outputs.size(); ++i) discard(i);
    if (m_dir >= 0) ::close(m_dir);
    output_closed();
    if (!m_abandoned) sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    errno = saved;
}

bool OutputBatch::in_dev(const std::string& name)
{
    // A regular file or nothing at a name: the directory decides, the same
    // for every such name, so it is asked once.
    if (!m_inDev) m_inDev = disk_output(m_dirPath + name) != DiskOutput::none;
    return *m_inDev;
}

std::size_t OutputBatch::add(const std::string& name)
{
    Output& out = m_outputs.emplace_back();
    out.name = name;
    if (m_dirErr != 0) {
        out.kind = Output::kRefused;
        out.err = m_dirErr;
        return m_outputs.size() - 1;
    }
    const auto refuse = [&](int err) { out.kind = Output::kRefused, out.err = err; };
    const std::string at = m_prefix + name;
    struct stat st {};
    if (name.empty() || name.find('/') != std::string::npos) {
        refuse(EINVAL);
    } else if (fstatat(m_dir, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            refuse(errno);
        } else if (in_dev(name)) {
            refuse(EPERM);
        }
    } else if (S_ISDIR(st.st_mode)) {
        refuse(EISDIR);
    } else if (S_ISBLK(st.st_mode)) {
        refuse(EPERM);
    } else if (S_ISLNK(st.st_mode)) {
        // Replaced, not followed; but a link to a disk or into the device
        // nodes is refused all the same, as OutputFile::open refuses it.
        struct stat to {};
        if (fstatat(m_dir, at.c_str(), &to, 0) == 0) {
            out.leads = true;
            out.device = static_cast<std::uint64_t>(to.st_dev);
            out.inode = static_cast<std::uint64_t>(to.st_ino);
        }
        if (disk_output(m_dirPath + name) != DiskOutput::none) {
            refuse(EPERM);
        } else {
            out.kind = Output::kReplace;
        }
    } else {
        out.leads = true;
        out.device = static_cast<std::uint64_t>(st.st_dev);
        out.inode = static_cast<std::uint64_t>(st.st_ino);
        if (!S_ISREG(st.st_mode)) {
            out.kind = Output::kReplace;
        } else if (in_dev(name)) {
            refuse(EPERM);
        } else {
            out.kind = Output::kExisting;
            out.found = st;
        }
    }
    return m_outputs.size() - 1;
}

bool OutputBatch::leads_to(std::size_t output, std::uint64_t device, std::uint64_t inode) const
{
    const Output& out = m_outputs.at(output);
    return out.leads && out.device == device && out.inode == inode;
}

bool OutputBatch::open(std::size_t output)
{
    Output& out = m_outputs.at(output);
    if (m_abandoned) {
        errno = EINTR;
        return false;
    }
    if (out.kind == Output::kRefused) {
        errno = out.err;
        return false;
    }
    if (!out.temp.empty()) {
        errno = EBUSY;
        return false;
    }
    m_sinceLook += kOpenCost;
    // A file the process may not write is not replaced, as access() tells
    // it. Its owner (or root) may when the owner's write bit is set, ACLs or
    // not: the call is left out then. A read-only or immutable file fails
    // later all the same, at the create or the rename, with that errno.
    const bool ownWritable =
        m_realUid == 0 || (out.found.st_uid == m_realUid && (out.found.st_mode & S_IWUSR) != 0);
    if (out.kind == Output::kExisting && !ownWritable && faccessat(m_dir, (m_prefix + out.name).c_str(), W_OK, 0) != 0) {
        return false;
    }
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        std::string temp = temporary_name(out.name, attempt, m_pid);
        const int fd = ::openat(m_dir, (m_prefix + temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && m_dir >= 0) {
            // The directory's descriptor is the one too many: it is given up
            // and the names reached through its path.
            ::close(m_dir);
            m_dir = AT_FDCWD;
            m_prefix = m_dirPath;
            --attempt;
            continue;
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        out.fd = fd;
        out.temp = std::move(temp);
        out.written = 0;
        if (out.kind == Output::kExisting) {
            const struct stat& was = out.found;
            // As OutputFile: the owner first, best effort; then the bits.
            if (was.st_uid != m_uid || was.st_gid != m_gid) {
                [[maybe_unused]] const int ignored = fchown(fd, was.st_uid, was.st_gid);
            }
            // Most files already have the bits a new one gets: no call then.
            if ((was.st_mode & 07777) != m_newMode && fchmod(fd, was.st_mode & 07777) != 0) {
                const int err = errno;
                discard(output);
                errno = err;
                return false;
            }
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

bool OutputBatch::write(std::size_t output, const void* data, std::size_t length)
{
    Output& out = m_outputs.at(output);
    if (out.fd < 0) {
        errno = m_abandoned ? EINTR : EBADF;
        return false;
    }
    m_sinceLook += length;
    if (!pwrite_all(out.fd, data, length, out.written)) return false;
    out.written += length;
    return true;
}

bool OutputBatch::close(std::size_t output)
{
    Output& out = m_outputs.at(output);
    if (out.fd < 0) {
        errno = m_abandoned ? EINTR : EBADF;
        return false;
    }
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        discard(output);
        errno = err;
        return false;
    }
    return true;
}

void OutputBatch::discard(std::size_t output)
{
    const int saved = errno;
    Output& out = m_outputs.at(output);
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (!out.temp.empty()) unlinkat(m_dir, (m_prefix + out.temp).c_str(), 0);
    out.temp.clear();
    errno = saved;
}

bool OutputBatch::commit(std::size_t output)
{
    Output& out = m_outputs.at(output);
    if (out.temp.empty() || out.fd >= 0) {
        errno = m_abandoned ? EINTR : EBADF;
        return false;
    }
    if (renameat(m_dir, (m_prefix + out.temp).c_str(), m_dir, (m_prefix + out.name).c_str()) != 0) {
        const int err = errno;
        discard(output);
        errno = err;
        return false;
    }
    out.temp.clear();
    return true;
}

bool OutputBatch::interrupted()
{
    if (m_abandoned) return true;
    if (m_sinceLook < kLookEvery) return false;
    m_sinceLook = 0;
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return false;
    for (int sig : kEndSignals) {
        if (sigismember(&waiting, sig) != 1 || sigismember(&m_previous, sig) == 1) continue;
        // A blocked signal waits even when it is ignored (a run under nohup,
        // or started in the background): it will be dropped, not end the run.
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        abandon();
        return true;
    }
    return false;
}

void OutputBatch::abandon()
{
    for (std::size_t i = 0; i < m_outputs.size(); ++i) discard(i);
    m_abandoned = true;
    // The waiting signal is delivered here: by default it ends the process.
    sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

Status write_output_file(const std::string& path, const void* data, std::size_t length)
{
    OutputFile out;
    if (!out.open(path)) return Failure{Fail::kOutputCreate, path, errno};
    errno = 0;
    if (!out.write(data, length)) {
        const int err = io_errno();
        out.discard();
        errno = err;
        return Failure{Fail::kOutputWrite, path, err};
    }
    if (!out.commit()) return Failure{Fail::kOutputWrite, path, errno};
    return {};
}
