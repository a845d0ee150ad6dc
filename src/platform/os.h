// Operating-system services: the kernel's random generator, private folders and files,
// whole-file reads of small secrets, and child processes that run our own helper programs.
//
// Paths are UTF-8 texts with '/' separators. Failures carry the system's text of the error
// ("Permission denied (os error 13)").
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace bw::os {

// Fills `out` from the kernel's cryptographic random generator (blocking until it is seeded).
// Fails with "OS randomness unavailable"; never returns partly filled bytes as success.
Status random_bytes(std::span<std::uint8_t> out);

// The system's text of an errno value: "No such file or directory (os error 2)".
std::string error_text(int err);

// The name of a signal as the system abbreviates it ("SIGSEGV"), or "signal N" when it has none.
std::string signal_name(int signal);

// Writes every byte to a descriptor, again after an interrupted write: 0, or the errno of the
// write that failed.
int write_all(int fd, std::span<const std::uint8_t> content);

// Bytes that are wiped from memory when released: for secrets read from or written to files.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  void wipe();
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// The folder part of a path: the path without its last component and the separators before
// it; "." when there is none (a bare name, an empty path, the root alone).
std::string folder_of(std::string_view path);
// `folder` and `name` joined by one separator.
std::string join_path(std::string_view folder, std::string_view name);

// The one name of the file or folder that `path` reaches: absolute, every symbolic link on the
// way followed (the last component's too, even when its target does not exist yet), "." and
// ".." taken as the system takes them. From the first component that does not exist or cannot
// be looked at on, the rest is joined as written ("..": one folder up), and left for whatever
// opens the path to refuse. Whatever spelling reaches one file gives one name.
std::string resolved_path(std::string_view path);

// A symbolic link whose target does not exist: the link as reached, its target as written.
struct MissingLinkTarget {
  std::string link;
  std::string target;
  friend bool operator==(const MissingLinkTarget&, const MissingLinkTarget&) = default;
};

struct ResolvedPath {
  std::string path;  // as resolved_path gives it
  // The link on the way whose target is missing while more of the path lies beyond it, so
  // that reaching the path would mean making folders where that target should be (a disk
  // not mounted); none when only the last component is missing.
  std::optional<MissingLinkTarget> missing_target;
};
// resolved_path, with the first missing link target met on the way.
ResolvedPath resolve_path(std::string_view path);

// Why a path was refused: it names a FIFO, a device or a socket; a folder; a symbolic link.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "pas un fichier ordinaire";
inline constexpr std::string_view A_FOLDER = "dossier";
inline constexpr std::string_view A_SYMBOLIC_LINK = "lien symbolique";

// Reads a whole regular file of at most `max_size` bytes. Nothing when the file or a folder on
// its path does not exist (ENOENT, ENOTDIR); a folder fails with the system's text of EISDIR,
// anything else that is not a regular file with NOT_A_REGULAR_FILE, without blocking (a FIFO
// is never waited on); any other failure, a larger file included, is an error with the
// system's text. Every buffer the content passed through is wiped.
Result<std::optional<SecretBytes>> read_small_file(const std::string& path, std::size_t max_size);

// What identifies a file whatever name it is reached by: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// What lies at a path, symbolic links followed, read from its status alone: the file is never
// opened (closing a descriptor of a database file would drop the locks that this process's
// SQLite connections hold on it).
struct FileStatus {
  enum class Kind { Missing, Folder, Special, Regular };
  Kind kind = Kind::Missing;
  FileId id;               // when not Missing
  std::uint64_t size = 0;  // of a regular file
  std::uint64_t names = 0; // how many names (hard links) the file has, when not Missing
};

// Missing also when a folder on the path does not exist; fails only when the status cannot
// be read, with the system's text.
Result<FileStatus> file_status(const std::string& path);

// Whether this process may create entries in the folder that holds `path`.
bool folder_writable(const std::string& path);

// Creates `path` and every missing folder above it, each created folder with mode 0700;
// folders that exist are left as they are. Fails with "Dossier {folder} impossible à créer : "
// and the system's text, naming the folder that could not be made.
Status create_private_folders(const std::string& path);

// Creates the file `path` holding exactly `content`, with mode 0600, unless a file of that
// name exists: true when created, false when it already existed (never overwritten). The
// content is written and synced under a temporary name in the same folder, then linked to
// `path`, so a reader never sees a half-written file and concurrent creations keep the first.
Result<bool> create_file_exclusive(const std::string& path, std::span<const std::uint8_t> content);

// Creates the empty file `path` with mode 0600, unless an entry of that name exists (a
// symbolic link included): true when created, false when it already existed.
Result<bool> create_empty_private_file(const std::string& path);

// Creates the file `path` holding exactly `content` (mode 0644 less the umask), only when no
// entry of that name exists: a symbolic link at `path` is neither followed nor replaced
// (EEXIST's text). A write that fails removes the partly written file it created.
Status write_new_file(const std::string& path, std::span<const std::uint8_t> content);

// Replaces the file `path` by one holding exactly `content` (mode 0644 less the umask): written
// and synced under a temporary name in the same folder, then renamed over `path`. A reader sees
// the old file or the new one, never a truncated one, and a symbolic link at `path` is
// replaced, never written through. On failure `path` is left as it was.
Status replace_file(const std::string& path, std::span<const std::uint8_t> content);

// Flushes a file or folder to stable storage (fsync).
Status sync_path(const std::string& path);

// Gives the complete file `from` the name `to` without ever replacing an existing `to`, then
// makes the new name durable: fails with EEXIST's text when `to` exists (`from` stays).
Status rename_no_replace(const std::string& from, const std::string& to);

// An advisory lock on a file (flock(2)), shared or exclusive, held until it is released or
// its holder process ends, a killed one included. Locks taken through separate FileLock
// objects exclude each other also within one process.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Takes the lock on `path` (created, empty, with mode 0600 when missing), waiting while a
  // conflicting lock is held: `on_long_wait` (when set) is called once if the wait passes
  // `notice_after`, and from then on `keep_waiting` (when set) is asked a few times a second
  // whether to go on; nothing when it said no. A path that is a symbolic link, a folder or
  // not a regular file is refused with A_SYMBOLIC_LINK, A_FOLDER or NOT_A_REGULAR_FILE, any
  // other failure to open it with the system's text.
  static Result<std::optional<FileLock>> acquire(const std::string& path, Mode mode,
                                                 std::chrono::milliseconds notice_after,
                                                 const std::function<void()>& on_long_wait,
                                                 const std::function<bool()>& keep_waiting = {});
  // The lock when it is free now; nothing when another holds a conflicting one. Refusals as
  // for acquire.
  static Result<std::optional<FileLock>> try_acquire(const std::string& path, Mode mode);
  // Removes the lock file `path` when nobody holds a lock on it now (a lock file this process
  // made for an opening that was then refused). A lock taken through this class on a file
  // that has since lost its name is never handed out: it is taken again on the new file.
  static void remove_if_free(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A mark that a writer is committing, set on one byte of a file that every writer of a database
// opens (its lock file): a lock of the file's own open description (F_OFD_SETLK), so that the
// marks of two threads of one process are told apart as those of two processes are, and that
// the system drops it when its holder dies. It never waits, and it does not meet the flock(2)
// locks of FileLock on the same file.
class CommitMark {
 public:
  // Opens `path`, an existing regular file (no link followed), for marks; refusals as for
  // FileLock, or the system's text. A file that can only be read is opened for looking only.
  static Result<CommitMark> open(const std::string& path);

  // Sets the mark, or clears it; a mark that cannot be set (the file only read) is not set.
  void set();
  void clear();
  bool is_set() const { return set_; }
  // Whether another writer's mark is set now.
  bool set_elsewhere() const;

  CommitMark(CommitMark&& other) noexcept;
  CommitMark& operator=(CommitMark&& other) noexcept;
  CommitMark(const CommitMark&) = delete;
  CommitMark& operator=(const CommitMark&) = delete;
  ~CommitMark();

 private:
  explicit CommitMark(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool set_ = false;
};

// --- Child processes --------------------------------------------------------------------
//
// A program of our own run on one piece of input in a child process that the caller bounds and
// can end: the way to run code that may crash, spin or exhaust memory on hostile input without
// taking the caller down with it.
//
// The child is started from an argument vector (never a shell), gets the input on its standard
// input and no other descriptor of ours, writes its answer on its standard output, and has its
// standard error sent to /dev/null. It runs under a CPU-time and an address-space limit and
// writes no core file, limits that are in place before its program's first instruction; the
// caller's wall-clock limit, a cancel flag or too much output ends it with SIGKILL. It runs in a
// process group of its own, and what it started and left in that group is ended with SIGKILL
// once it has ended or been killed: its answer is what it wrote before it ended, even while
// something it started holds its output open. The child is always waited for: none is left
// behind.

struct ChildLimits {
  std::chrono::seconds cpu{5};             // CPU time; the kernel ends the child past it
  std::uint64_t address_space = 0;         // bytes of address space; 0: no limit
  std::chrono::milliseconds wall{20'000};  // from the start to the end of the child
  std::size_t output = 16 * 1024 * 1024;   // bytes of standard output kept
};

enum class ChildEnd {
  NotStarted,      // the program could not be run: `status` is the errno (ENOENT, EISDIR, EACCES,
                   // ENOEXEC...); the child, if one was made, never ran it
  Exited,          // `status` is its exit status
  Signalled,       // `status` is the signal (a crash, or a limit the kernel applied)
  TimedOut,        // killed at the wall-clock limit
  Cancelled,       // killed because the cancel flag was set
  OutputTooLarge,  // killed when its output passed the limit
};

struct ChildResult {
  ChildEnd end = ChildEnd::Exited;
  int status = 0;
  std::string output;  // its standard output, up to the limit
};

// Runs `program` with `args` (argv[0] is the program), feeds it `input` and collects its
// output. `cancel`, when given, is read every few milliseconds. The program is looked at
// before it is spawned (it must be an executable regular file) and a failed exec is reported
// by the spawn itself, so a program that cannot be run is known for certain: it ends as
// NotStarted, as does a spawn the system refuses (no process left). Fails only when the pipes
// cannot be made (no descriptor left) or a limit cannot be set on the child.
Result<ChildResult> run_child(const std::string& program, std::span<const std::string> args, std::string_view input,
                              const ChildLimits& limits, const std::atomic<bool>* cancel = nullptr);

// --- Desktop programs -------------------------------------------------------------------
//
// A program of the desktop (the default browser or file manager, the speech synthesizer) started
// and left to run: `argv[0]` is looked up in PATH, the arguments are passed as they are (never
// through a shell), its standard output and error go to /dev/null, and `input`, when given, is
// written whole to its standard input, which is then closed. Nothing waits for it: the child is
// remembered and reap_finished_children collects it once it has ended, so none stays a zombie.
// Fails when the program cannot be started (missing, not executable) or the input cannot be
// handed over in full.
Result<void> start_detached(const std::vector<std::string>& argv, const std::optional<std::string>& input);

// Collects every child started by start_detached that has ended; never blocks. Returns how
// many are still running.
std::size_t reap_finished_children();

// The folder of the running program's executable.
Result<std::string> executable_folder();

}  // namespace bw::os
