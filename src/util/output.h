// SPDX-License-Identifier: MIT
#pragma once

// The one way the tool writes a file. An output is written to a temporary
// file beside it and renamed over the path only once the last write and the
// close have succeeded, so the path holds either what it held before or the
// complete new file: never a partial one, whatever fails and whenever the run
// is interrupted (every signal that would end the process, HUP, INT, QUIT,
// PIPE, ALRM, TERM, USR1, USR2, XCPU, VTALRM and PROF, removes the temporary
// file and then ends it as the signal would have; SIGXFSZ is ignored while
// an output is open, so a file-size limit fails the write). Only SIGKILL, or
// a power loss, can leave a hidden ".NAME.*.part" file beside the path.
//
// What the path names decides how it is written:
// - a regular file, or nothing yet: replaced as above. A file that was there
//   keeps its permission bits (and, where the process may, its owner); a new
//   file gets 0666 less the umask.
// - a symbolic link: followed, link after link; the file it leads to is
//   replaced (or created, for a dangling link) and the link stays a link.
// - a device, a FIFO or a socket, however the path reaches it (/dev/null,
//   /dev/stdout on a pipe, /proc/self/fd/N): opened and written directly;
//   such a path is never removed or replaced. A regular file is replaced as
//   above wherever the path runs through, /proc included.
// - a directory: refused (EISDIR).

#include <sys/stat.h>

#include <csignal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "util/file.h"
#include "util/result.h"

// What becomes of a symbolic link found at an output's own path (links in
// the directories above it are always followed).
enum class LinkAtPath {
    follow,   // the file it leads to is replaced: a path the user named
    replace,  // the link itself is replaced by the new file, as tar does: a
              // name that comes from an input file must not choose where
              // the bytes land. A FIFO, socket or device at the path is
              // replaced too, never opened (nothing waits on it).
};

// At most this many OutputFiles may be open at once (their temporary files
// are what a signal removes); an OutputBatch has no such bound.
inline constexpr int kMaxOpenOutputs = 16;

// How commit puts a temporary file in place; the default is a plain rename.
struct CommitRule {
    // The file is synced before the rename and its folder after it, so that
    // once commit returns the new file is on the medium under its name.
    bool sync = false;
    // The rename never replaces a file: commit fails with EEXIST when one has
    // come to the path since open (the temporary file is removed then).
    bool noReplace = false;
};

class OutputFile {
public:
    OutputFile() = default;
    // Discards an output that was opened but not committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open step: decides how path is written and opens the stream for
    // it (a temporary file created with O_EXCL in the directory of the file
    // the path leads to, or the device itself). False, with errno of the
    // failure (of creating the temporary file, in most cases), when the path
    // cannot be written; nothing has changed on disk then.
    bool open(const std::string& path, LinkAtPath links = LinkAtPath::follow);

    bool is_open() const { return m_file != nullptr; }

    // The stream to write, readable and seekable too when it is a temporary
    // file.
    std::FILE* stream() const { return m_file.get(); }

    // Writes all bytes; false (errno set) on a short write.
    bool write(const void* data, std::size_t length);
    // Writes all bytes at offset of a temporary file (within what has been
    // written or reserved); writing goes on at the end. False (errno set) when
    // it fails, and always for an output written directly (ESPIPE).
    bool write_at(std::uint64_t offset, const void* data, std::size_t length);
    // Extends a temporary file by length bytes that are to be written with
    // write_at; writing goes on after them. False (errno set) when it fails,
    // and always for an output written directly (ESPIPE).
    bool reserve(std::uint64_t length);
    // True for an output written through a temporary file, which write_at
    // and reserve can be used on.
    bool seekable() const { return m_file != nullptr && !m_temp.empty(); }

    // The rule commit follows (set before commit; discard and open reset it).
    void set_commit_rule(CommitRule rule) { m_rule = rule; }

    // Flushes and closes the stream, then renames the temporary file over the
    // path (as the commit rule says). False, with errno of the step that failed, when any of that fails:
    // the temporary file is gone then and the path keeps what it had.
    bool commit();

    // Closes the stream and removes the temporary file, leaving the path as
    // it was. A device keeps whatever it has been sent.
    void discard();

private:
    // Where a temporary file's bytes end, its stream flushed; nothing (errno
    // set) for an output written directly or when flushing fails.
    std::optional<std::uint64_t> flushed_end();
    bool open_direct(const std::string& path);
    bool open_temporary(const std::string& target, const struct stat* previous);

    UniqueFile m_file;
    std::string m_target;  // what the temporary file is renamed to
    std::string m_temp;    // empty for an output written directly
    int m_slot = -1;       // the temporary file's place in the signal-time list
    bool m_counted = false;  // open: SIGXFSZ is ignored for it
    CommitRule m_rule{};
};

// The outputs of one run that writes many files into one directory, put in
// place together only once the run knows they are good (unpack's entry
// files: every one is written before the image's CRC-32 is known). Each is
// written to a hidden temporary file beside its name, ".NAME.*.part", which
// is closed as soon as its bytes are written: one descriptor is open at a
// time, however many outputs the run has, and the renames wait for commit.
// An output's name is a plain name in the directory (no "/"), used as
// OutputFile::open uses a path with LinkAtPath::replace: a link, FIFO,
// socket or character device there is replaced, never followed or opened; a
// block device, or a file among the device nodes, is refused (EPERM); a
// directory is refused (EISDIR); a regular file keeps its permission bits
// and, where the process may, its owner.
//
// The end signals OutputFile lists are held back for the life of the batch,
// once, rather than around each file's creation and rename. interrupted()
// looks for one that waits, now and then as the run goes (every few MiB
// written or files opened): when one does, every temporary file is removed
// and the signal let in, which ends the process as it would have. So an
// interrupted run leaves no temporary file, and one interrupted while it
// commits puts every output in place first: either none or all of the
// outputs it meant to commit. SIGXFSZ is ignored while the batch lives, as
// while an OutputFile is open. The signal mask is the calling thread's: a
// batch belongs to a process that has no other thread at the time.
class OutputBatch {
public:
    // dir: the directory, "" for the working one, with or without a final
    // "/". One that cannot be opened makes every open fail with its errno.
    explicit OutputBatch(const std::string& dir);
    // Removes every temporary file not committed, then lets the held signals in.
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Adds an output and looks once at what its name holds now; its number.
    std::size_t add(const std::string& name);
    // True when the output's name leads (links followed) to that file: an
    // output that would replace an input is never opened.
    bool leads_to(std::size_t output, std::uint64_t device, std::uint64_t inode) const;

    // Creates the output's temporary file; false, with errno, when the name
    // cannot be written or the run was interrupted (EINTR).
    bool open(std::size_t output);
    // Appends to the open temporary file; false (errno set) when it fails.
    bool write(std::size_t output, const void* data, std::size_t length);
    // Closes the temporary file's descriptor, checked (the file stays until
    // commit or discard); false (errno set), and the file removed, on failure.
    bool close(std::size_t output);
    // Removes the output's temporary file, leaving its name as it was.
    void discard(std::size_t output);
    // Renames the closed temporary file over its name; false (errno set), and
    // the temporary file removed, when that fails.
    bool commit(std::size_t output);

    // True when an end signal has come: the batch has removed every temporary
    // file and let the signal in; what follows fails with EINTR. Looks only
    // when enough has been written or opened since it last looked.
    bool interrupted();

private:
    struct Output;
    void abandon();
    bool in_dev(const std::string& name);

    int m_dir = -1;       // the directory, or AT_FDCWD when reached by path
    int m_dirErr = 0;     // why it cannot be opened
    std::string m_prefix; // "" with its descriptor, else its path
    std::string m_dirPath;  // with its final "/", as disk_output takes it
    std::vector<Output> m_outputs;
    std::optional<bool> m_inDev;  // the directory is among the device nodes
    std::uint64_t m_sinceLook = 0;
    std::uint64_t m_pid = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    uid_t m_realUid = 0;  // whom access() asks for
    mode_t m_newMode = 0;  // the bits a new file gets (0666 less the umask)
    bool m_abandoned = false;
    sigset_t m_previous;
};

// True when OutputFile::open would write path through a temporary file that
// is renamed into place; false when it would write to the path itself (a
// device, a FIFO, a socket) or cannot write it. Opens nothing.
bool written_through_temporary(const std::string& path, LinkAtPath links);

// True when path leads to the file, pipe or socket that standard output is
// (a terminal or a device such as /dev/null takes anything, so it never
// counts): what is written there is the output's alone.
bool is_standard_output(const std::string& path);

// Writes length bytes as the complete new content of path through an
// OutputFile. Fails with kOutputCreate when OutputFile::open fails,
// kOutputWrite when a write, the close or the rename fails (errno holds the
// cause too).
Status write_output_file(const std::string& path, const void* data, std::size_t length);
