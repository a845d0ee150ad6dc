#include "platform/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <optional>
#include <vector>

#include "platform/text.h"

extern char** environ;

namespace bw::os {

namespace {

AppError system_error(int err) { return AppError::Message(error_text(err)); }

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over to the caller.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds and holds `fd` instead.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the error a late write-back may surface.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::Message("OS randomness unavailable");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string error_text(int err) {
  char buffer[256];
  // GNU strerror_r: returns the text, in `buffer` or static.
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string signal_name(int signal) {
  // glibc's abbreviation, without the "SIG" prefix; none for a number it does not know.
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

SecretBytes::SecretBytes(std::size_t size) : data_(new std::uint8_t[size]()), size_(size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  if (data_) ::explicit_bzero(data_.get(), size_);
}

std::string folder_of(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;  // trailing separators name no component
  if (end == 0) return ".";                         // empty path or the root alone
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return ".";  // a bare name
  std::size_t folder_end = slash;
  while (folder_end > 0 && path[folder_end - 1] == '/') --folder_end;
  if (folder_end == 0) return "/";
  return std::string(path.substr(0, folder_end));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

ResolvedPath resolve_path(std::string_view path) {
  // The links met on the way, as named and as written.
  std::vector<MissingLinkTarget> links;
  // The components still to walk, the next one last, each with the link whose target it
  // belongs to (-1 for the path as given).
  struct Pending {
    std::string part;
    int link = -1;
  };
  std::vector<Pending> pending;
  const auto push_components = [&](std::string_view text, int link) {
    std::size_t end = text.size();
    while (end > 0) {
      std::size_t start = text.rfind('/', end - 1);
      start = start == std::string_view::npos ? 0 : start + 1;
      if (end > start) pending.push_back({std::string(text.substr(start, end - start)), link});
      end = start == 0 ? 0 : start - 1;
    }
  };
  std::vector<std::string> parts;  // the resolved folders, from the root
  if (path.empty() || path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {std::string(path), std::nullopt};
    push_components(path, -1);
    const std::size_t given = pending.size();
    push_components(cwd, -1);
    // The working folder is already resolved: taken over as it stands.
    while (pending.size() > given) {
      parts.push_back(std::move(pending.back().part));
      pending.pop_back();
    }
  } else {
    push_components(path, -1);
  }
  const auto joined = [&] {
    std::string out;
    for (const std::string& part : parts) out += '/' + part;
    return out.empty() ? std::string("/") : out;
  };
  ResolvedPath resolved;
  bool walking = true;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (next.part == ".") continue;
    if (next.part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(next.part));
    if (!walking) continue;
    const std::string here = joined();
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      // A link's target that is missing with more of the path to come: whatever would be
      // made beyond it would land where the link's target should be (a disk not mounted).
      if (errno == ENOENT && next.link >= 0 && !pending.empty()) resolved.missing_target = links[next.link];
      walking = false;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // As the system gives up past 40 links (ELOOP): the rest is left for it to refuse.
    std::string target(PATH_MAX, '\0');
    const ssize_t size = links.size() < 40 ? ::readlink(here.c_str(), target.data(), target.size()) : -1;
    if (size < 0 || static_cast<std::size_t>(size) >= target.size()) {
      walking = false;
      continue;
    }
    target.resize(static_cast<std::size_t>(size));
    parts.pop_back();
    if (!target.empty() && target.front() == '/') parts.clear();
    push_components(target, static_cast<int>(links.size()));
    links.push_back({here, std::move(target)});
  }
  resolved.path = joined();
  return resolved;
}

std::string resolved_path(std::string_view path) { return resolve_path(path).path; }

Result<std::optional<SecretBytes>> read_small_file(const std::string& path, std::size_t max_size) {
  // Non-blocking, so that a FIFO without a writer cannot hang the open; the type is checked
  // on the open descriptor, and only a regular file is read.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<SecretBytes>();
    return system_error(errno);
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return AppError::Message(std::string(NOT_A_REGULAR_FILE));
  if (static_cast<std::uint64_t>(st.st_size) > max_size) return system_error(EFBIG);
  // Room for one byte past the limit shows a larger file without reading all of it. The
  // largest limit has no such byte (max_size + 1 would wrap to 0); it means no limit at all.
  const std::size_t room = max_size == SIZE_MAX ? max_size : max_size + 1;
  // One byte more than expected, so the end of the file is seen without growing.
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  if (capacity > room) capacity = room;
  SecretBytes buffer(capacity);
  std::size_t size = 0;
  for (;;) {
    if (size == buffer.size()) {
      if (size > max_size) return system_error(EFBIG);
      std::size_t grown = buffer.size() * 2;
      if (grown > room) grown = room;
      SecretBytes larger(grown);
      std::memcpy(larger.data(), buffer.data(), size);
      buffer = std::move(larger);  // the old buffer is wiped on release
    }
    const ssize_t n = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > max_size) return system_error(EFBIG);
  SecretBytes exact(size);
  if (size > 0) std::memcpy(exact.data(), buffer.data(), size);
  return std::optional<SecretBytes>(std::move(exact));
}

Result<FileStatus> file_status(const std::string& path) {
  FileStatus status;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return status;
    return system_error(errno);
  }
  status.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.names = static_cast<std::uint64_t>(st.st_nlink);
  if (S_ISDIR(st.st_mode)) {
    status.kind = FileStatus::Kind::Folder;
  } else if (!S_ISREG(st.st_mode)) {
    status.kind = FileStatus::Kind::Special;
  } else {
    status.kind = FileStatus::Kind::Regular;
    status.size = static_cast<std::uint64_t>(st.st_size);
  }
  return status;
}

bool folder_writable(const std::string& path) { return ::access(folder_of(path).c_str(), W_OK | X_OK) == 0; }

Status create_private_folders(const std::string& path) {
  // The common case, a folder that exists, costs one look.
  if (is_folder(path)) return {};
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {  // skips the root and doubled separators
      const std::string prefix = path.substr(0, next);
      const auto refused = [&](int err) {
        return AppError::Message("Dossier " + text::abridged(prefix) + " impossible à créer : " + error_text(err));
      };
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        // The umask may have narrowed the mode; make it exactly owner-only.
        if (::chmod(prefix.c_str(), 0700) != 0) return refused(errno);
      } else {
        const int err = errno;
        if (!is_folder(prefix)) {
          // A link whose target is gone (a disk not mounted) is named with its target.
          std::string target(PATH_MAX, '\0');
          struct stat st {};
          const bool dangling = err == EEXIST && ::stat(prefix.c_str(), &st) != 0 && errno == ENOENT;
          const ssize_t size = dangling ? ::readlink(prefix.c_str(), target.data(), target.size()) : -1;
          if (size > 0 && static_cast<std::size_t>(size) < target.size()) {
            target.resize(static_cast<std::size_t>(size));
            return AppError::Message("Dossier " + text::abridged(prefix) + " impossible à créer : le lien symbolique " +
                                     text::abridged(prefix) + " mène à " + text::abridged(target) +
                                     ", qui n'existe pas");
          }
          return refused(err == EEXIST ? ENOTDIR : err);
        }
      }
    }
    pos = next + 1;
  }
  return {};
}

namespace {

// A complete, synced copy of `content` under a fresh hidden name beside `path` (never an
// existing file or link), created with `mode` (exactly when `exact_mode`, else as the umask
// leaves it); nothing is left behind on failure. The caller gives it its final name and
// removes the temporary one.
Result<std::string> write_temporary_beside(const std::string& path, std::span<const std::uint8_t> content,
                                           mode_t mode, bool exact_mode) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = folder_of(path);
  std::string_view base(path);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  base = base.substr(base.rfind('/') == std::string_view::npos ? 0 : base.rfind('/') + 1);

  std::string temp;
  int raw = -1;
  for (int attempt = 0; raw < 0; ++attempt) {
    std::string name(1, '.');
    name += base;
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    temp = join_path(folder, name);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0 && (errno != EEXIST || attempt >= 100)) return system_error(errno);
  }
  Fd fd(raw);
  const auto fail = [&](int err) -> Result<std::string> {
    ::unlink(temp.c_str());
    return system_error(err);
  };
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (const int err = write_all(fd.get(), content); err != 0) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);
  return temp;
}

// Makes a new name in the folder of `path` durable; a failure here leaves a complete file, so
// it is not reported.
void sync_folder_of(const std::string& path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

Result<bool> create_file_exclusive(const std::string& path, std::span<const std::uint8_t> content) {
  BW_TRY(const std::string temp, write_temporary_beside(path, content, 0600, true));
  // link(2) refuses an existing name, so a key created meanwhile by another process stays.
  const bool created = ::link(temp.c_str(), path.c_str()) == 0;
  const int link_err = created ? 0 : errno;
  ::unlink(temp.c_str());
  if (!created && link_err != EEXIST) return system_error(link_err);
  if (created) sync_folder_of(path);
  return created;
}

Result<bool> create_empty_private_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    return system_error(errno);
  }
  // The umask may have narrowed the mode; make it exactly owner-only.
  if (::fchmod(fd.get(), 0600) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return system_error(err);
  }
  return true;
}

Status write_new_file(const std::string& path, std::span<const std::uint8_t> content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return system_error(errno);
  const auto fail = [&](int err) -> Status {
    // Ours since O_EXCL created it: no half-written file stays behind.
    ::unlink(path.c_str());
    return system_error(err);
  };
  if (const int err = write_all(fd.get(), content); err != 0) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);
  return {};
}

Status replace_file(const std::string& path, std::span<const std::uint8_t> content) {
  BW_TRY(const std::string temp, write_temporary_beside(path, content, 0644, false));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return system_error(err);
  }
  sync_folder_of(path);
  return {};
}

Status sync_path(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return system_error(errno);
  if (::fsync(fd.get()) != 0) return system_error(errno);
  return {};
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  // link(2) refuses an existing name, which rename(2) would silently replace.
  if (::link(from.c_str(), to.c_str()) != 0) return system_error(errno);
  if (::unlink(from.c_str()) != 0) return system_error(errno);
  return sync_path(folder_of(to));
}

namespace {

// Whether the descriptor still is the file named `path`: a lock file may be removed by the
// holder of its exclusive lock (FileLock::remove_if_free), and a lock taken on a file that has
// lost its name guards nothing.
bool still_named(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The refusal of a lock file just opened as `fd` (errno tells why it did not open), or opened and
// not a regular file: a symbolic link, a folder or anything else is refused.
Status opened_lock_file(const Fd& fd) {
  if (fd.get() < 0) {
    if (errno == ELOOP) return AppError::Message(std::string(A_SYMBOLIC_LINK));
    if (errno == EISDIR) return AppError::Message(std::string(A_FOLDER));
    return system_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return AppError::Message(std::string(NOT_A_REGULAR_FILE));
  return {};
}

// Opens the lock file and tries the lock once: the descriptor when taken, -1 when another
// holds a conflicting lock, -2 when the file lost its name meanwhile (try again).
Result<int> open_and_lock(const std::string& path, FileLock::Mode mode) {
  // Non-blocking, so that a FIFO put in its place cannot hang the open.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  BW_CHECK(opened_lock_file(fd));
  const int operation = (mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd.get(), operation) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return -1;
    return system_error(errno);
  }
  if (!still_named(fd.get(), path)) return -2;
  return fd.release();
}

}  // namespace

Result<std::optional<FileLock>> FileLock::try_acquire(const std::string& path, Mode mode) {
  for (int attempt = 0;; ++attempt) {
    BW_TRY(const int fd, open_and_lock(path, mode));
    if (fd == -2 && attempt < 100) continue;
    if (fd < 0) return std::optional<FileLock>();
    return std::optional<FileLock>(FileLock(fd));
  }
}

void FileLock::remove_if_free(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return;
  }
  // Whoever opened the file before it loses its name finds so once it holds the lock, and
  // takes a new one.
  if (still_named(fd.get(), path)) ::unlink(path.c_str());
}

Result<std::optional<FileLock>> FileLock::acquire(const std::string& path, Mode mode,
                                                  std::chrono::milliseconds notice_after,
                                                  const std::function<void()>& on_long_wait,
                                                  const std::function<bool()>& keep_waiting) {
  // Polled, so that a long wait can be told apart and announced, and its caller asked
  // whether it is still worth it; the polls space out to a few a second.
  const auto give_notice_at = std::chrono::steady_clock::now() + notice_after;
  bool noticed = false;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    BW_TRY(std::optional<FileLock> lock, try_acquire(path, mode));
    if (lock) return lock;
    if (!noticed && std::chrono::steady_clock::now() >= give_notice_at) {
      noticed = true;
      if (on_long_wait) on_long_wait();
    }
    if (noticed && keep_waiting && !keep_waiting()) return std::optional<FileLock>();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, noticed ? std::chrono::milliseconds(100) : std::chrono::milliseconds(20));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the only descriptor of the open file releases its lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A lock of `type` on the one byte of the marks, for fcntl.
struct flock mark_byte(short type) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = 0;
  byte.l_len = 1;
  return byte;
}

}  // namespace

Result<CommitMark> CommitMark::open(const std::string& path) {
  int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0 && (errno == EACCES || errno == EROFS)) {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }
  Fd fd(raw);
  BW_CHECK(opened_lock_file(fd));
  return CommitMark(fd.release());
}

void CommitMark::set() {
  if (set_ || fd_ < 0) return;
  struct flock byte = mark_byte(F_WRLCK);
  set_ = ::fcntl(fd_, F_OFD_SETLK, &byte) == 0;
}

void CommitMark::clear() {
  if (!set_) return;
  struct flock byte = mark_byte(F_UNLCK);
  ::fcntl(fd_, F_OFD_SETLK, &byte);
  set_ = false;
}

bool CommitMark::set_elsewhere() const {
  if (fd_ < 0) return false;
  // Asks whether a write lock could be had: a lock of this description never stands in its way.
  struct flock byte = mark_byte(F_WRLCK);
  return ::fcntl(fd_, F_OFD_GETLK, &byte) == 0 && byte.l_type != F_UNLCK;
}

CommitMark::CommitMark(CommitMark&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), set_(std::exchange(other.set_, false)) {}

CommitMark& CommitMark::operator=(CommitMark&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    set_ = std::exchange(other.set_, false);
  }
  return *this;
}

// Closing the only descriptor of the open description drops its mark.
CommitMark::~CommitMark() {
  if (fd_ >= 0) ::close(fd_);
}

// --- Child processes ------------------------------------------------------------------

namespace {

using SteadyClock = std::chrono::steady_clock;

// The attributes and file actions of a spawn, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // Signals as a fresh process has them, whatever this one ignores or blocks (nohup ignores
  // SIGHUP, a script's background job SIGINT and SIGQUIT).
  void fresh_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    add_flags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // A process group of its own, whose id is the child's pid.
  void own_process_group() {
    posix_spawnattr_setpgroup(&attributes, 0);
    add_flags(POSIX_SPAWN_SETPGROUP);
  }

 private:
  void add_flags(short added) {
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | added));
  }
};

// --- A child whose limits are in place before its program runs ---
//
// posix_spawn cannot set resource limits, and limits set from here once the child runs race
// whatever its program does at its start (a sanitizer's run-time lowers its own core limit
// there, and fails when the hard limit changed under it). So the child sets them on itself
// before it execs. It is made with vfork, as posix_spawn makes its children: it borrows this
// process's memory until its exec, so a start costs the same whatever this process's size (a
// fork copies its page tables: 80 ms for 500 MB), while this thread waits. Until the exec it
// only reads what was prepared for it here and makes plain system calls that take no lock (what
// POSIX allows after a fork in a threaded process, plus setrlimit and close_range, which glibc
// makes bare system calls), and it never returns.

// A limit the child sets on itself.
struct ChildLimit {
  int resource;
  struct rlimit value;
};

// What the child writes on its status pipe when it does not get to run the program.
struct StartFailure {
  enum Step : int { Limit, Start } step;
  int err;
};

// Everything the child needs before its exec, ready before it is made.
struct ChildStart {
  const char* program;
  char* const* argv;
  int input;   // becomes the child's standard input
  int output;  // becomes its standard output
  int status;  // the status pipe's writing end, closed by the exec
  const ChildLimit* limits;
  std::size_t limit_count;
  unsigned max_fd;  // past the highest descriptor, when close_range is missing
};

// The child's side: reports a failure on the status pipe and ends.
[[noreturn]] void fail_start(const ChildStart& start, StartFailure::Step step, int err) {
  const StartFailure failure{step, err};
  // Eight bytes on a pipe arrive whole or not at all.
  [[maybe_unused]] const ssize_t n = ::write(start.status, &failure, sizeof failure);
  ::_exit(127);
}

// Closes [first, last], with a loop on kernels without close_range (before 5.9).
void close_descriptors(unsigned first, unsigned last, unsigned max_fd) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < max_fd; ++fd) ::close(static_cast<int>(fd));
}

// The child's side, up to the exec.
[[noreturn]] void start_child(const ChildStart& start) noexcept {
  // Signals as a fresh process has them: a handler of ours never runs here, and nothing this
  // process ignores or blocks is passed on, whoever started it (nohup ignores SIGHUP, a script's
  // background job SIGINT and SIGQUIT). The mask, all blocked by the parent for the start, is
  // emptied last.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;  // numbers the C library keeps
    if (current.sa_handler == SIG_DFL) continue;
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    ::sigaction(sig, &fresh, nullptr);
  }
  // A process group of its own, whose id is the child's pid.
  if (::setpgid(0, 0) != 0) fail_start(start, StartFailure::Start, errno);
  // The parent made every descriptor above the standard three, so none is overwritten early.
  if (::dup2(start.input, 0) < 0 || ::dup2(start.output, 1) < 0) fail_start(start, StartFailure::Start, errno);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) fail_start(start, StartFailure::Start, errno);
  if (null != 2 && (::dup2(null, 2) < 0 || ::close(null) != 0)) fail_start(start, StartFailure::Start, errno);
  // Nothing else of ours, whether marked close-on-exec or not; the status pipe goes at the exec.
  const unsigned status = static_cast<unsigned>(start.status);
  close_descriptors(3, status - 1, start.max_fd);
  close_descriptors(status + 1, ~0U, start.max_fd);
  // The limits last: until the exec the child still runs on this process's memory, whose stack
  // its own address-space limit would keep from growing.
  for (std::size_t i = 0; i < start.limit_count; ++i) {
    if (::setrlimit(static_cast<__rlimit_resource>(start.limits[i].resource), &start.limits[i].value) != 0) {
      fail_start(start, StartFailure::Limit, errno);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(start.program, start.argv, environ);
  fail_start(start, StartFailure::Start, errno);
}

// Moves a descriptor above the standard three, keeping it close-on-exec: in the child, the
// standard ones are then set without overwriting another the child still needs.
int above_standard(Fd& fd) {
  if (fd.get() > 2) return 0;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

// How a start went: the child, or why it never ran the program.
struct Started {
  pid_t pid = -1;
  int not_started = 0;  // the errno of a program that could not be run
};

// Starts the child, which sets its limits and execs `program`; returns once the exec is done or
// has failed, with the failure's errno (as glibc's posix_spawn does). A limit the system
// refuses is an error; a child that failed is reaped.
Result<Started> start_limited(const std::string& program, char* const* argv, Fd& input, Fd& output,
                              std::span<const ChildLimit> limits) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return system_error(errno);
  Fd status_read(status_pipe[0]);
  Fd status_write(status_pipe[1]);
  for (Fd* fd : {&input, &output, &status_write}) {
    if (const int err = above_standard(*fd); err != 0) return system_error(err);
  }
  struct rlimit files {};
  const unsigned max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                              ? static_cast<unsigned>(files.rlim_cur)
                              : 65536;
  const ChildStart start{program.c_str(), argv,          input.get(), output.get(), status_write.get(),
                         limits.data(),   limits.size(), max_fd};

  // Every signal is blocked across the start, so that no handler of ours runs in the child,
  // on memory it shares with this process, before it has reset them; this thread's mask is put
  // back once the child has exec'd or ended.
  sigset_t all;
  sigfillset(&all);
  sigset_t old;
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) start_child(start);
  const int vfork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return Started{-1, vfork_err};
  status_write.close();

  StartFailure failure{};
  ssize_t n;
  do {
    n = ::read(status_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Started{pid, 0};  // the exec closed the pipe: the program runs
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof failure)) return system_error(n < 0 ? errno : EIO);
  if (failure.step == StartFailure::Limit) return system_error(failure.err);
  return Started{-1, failure.err};
}

// Why `program` cannot be run, looked at before spawning it: 0 for an executable regular file.
// A folder is told apart (exec would say EACCES for it as for a file without the x bit).
int why_not_runnable(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(program.c_str(), X_OK) != 0) return errno;
  return 0;
}

ChildResult not_started(int err) {
  ChildResult result;
  result.end = ChildEnd::NotStarted;
  result.status = err;
  return result;
}

}  // namespace

Result<ChildResult> run_child(const std::string& program, std::span<const std::string> args, std::string_view input,
                              const ChildLimits& limits, const std::atomic<bool>* cancel) {
  if (const int err = why_not_runnable(program); err != 0) return not_started(err);
  // Standard input is one end of a socket pair: writing to a child that has died then fails
  // with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in this process.
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return system_error(errno);
  Fd to_child(in_pair[0]);
  Fd child_in(in_pair[1]);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return system_error(errno);
  Fd from_child(out_pipe[0]);
  Fd child_out(out_pipe[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The limits are in place before the program's first instruction, and so before the child
  // is given anything to read.
  const rlim_t cpu = static_cast<rlim_t>(std::max<std::int64_t>(1, limits.cpu.count()));
  std::vector<ChildLimit> child_limits = {
      {RLIMIT_CPU, {cpu, cpu + 1}},  // SIGXCPU, then SIGKILL a second later
      {RLIMIT_CORE, {0, 0}},
  };
  if (limits.address_space > 0) child_limits.push_back({RLIMIT_AS, {limits.address_space, limits.address_space}});
  // A program that changed since it was looked at, or is no program at all (ENOEXEC), is
  // caught by the start.
  BW_TRY(const Started child, start_limited(program, argv.data(), child_in, child_out, child_limits));
  if (child.pid < 0) return not_started(child.not_started);
  const pid_t pid = child.pid;
  child_in.close();
  child_out.close();
  const SteadyClock::time_point started = SteadyClock::now();

  // The child is seen to end without being reaped, and its group is killed before it is: until
  // then its pid, the group's id, cannot be given to another process, so the kill reaches only
  // what the child left behind.
  bool ended = false;
  auto has_ended = [&] {
    siginfo_t info{};
    while (!ended) {
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        ended = info.si_pid == pid;
        break;
      }
      if (errno != EINTR) ended = true;  // not ours to wait for any more
    }
    return ended;
  };
  int status = 0;
  auto end_group_and_reap = [&] {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };

  // Readable when the child ends; -1 on kernels without it (before 5.3).
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Fd exited(exit_fd);
  ::fcntl(from_child.get(), F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  bool input_open = true;
  bool output_open = true;
  if (input.empty()) {
    to_child.close();
    input_open = false;
  }
  ChildResult result;
  // One read of the output: what was there, if anything, is kept up to the limit.
  enum class Taken { Some, None, TooMuch };
  auto read_output = [&] {
    char buffer[65536];
    ssize_t n;
    do {
      n = ::read(from_child.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      if (result.output.size() + static_cast<std::size_t>(n) > limits.output) return Taken::TooMuch;
      result.output.append(buffer, static_cast<std::size_t>(n));
      return Taken::Some;
    }
    if (n == 0 || errno != EAGAIN) output_open = false;
    return Taken::None;
  };
  std::optional<ChildEnd> killed;
  for (;;) {
    if (has_ended()) break;
    const SteadyClock::time_point now = SteadyClock::now();
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      killed = ChildEnd::Cancelled;
      break;
    }
    if (now - started >= limits.wall) {
      killed = ChildEnd::TimedOut;
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (input_open) fds[count++] = {to_child.get(), POLLOUT, 0};
    if (output_open) fds[count++] = {from_child.get(), POLLIN, 0};
    if (exited.get() >= 0) fds[count++] = {exited.get(), POLLIN, 0};
    // Short waits, so that a cancel is seen promptly; shorter when the kernel cannot say when
    // the child ends.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.wall - (now - started)).count();
    const int tick = exited.get() < 0 ? 5 : 20;
    ::poll(fds, count, static_cast<int>(std::min<long long>(left, tick)));

    if (output_open && read_output() == Taken::TooMuch) {
      killed = ChildEnd::OutputTooLarge;
      break;
    }
    if (input_open) {
      const std::size_t chunk = std::min<std::size_t>(input.size() - written, 1 << 16);
      const ssize_t n = ::send(to_child.get(), input.data() + written, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Past the last byte, or when the child no longer reads, the input is closed: the child
      // sees its end.
      if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        to_child.close();
        input_open = false;
      }
    }
  }
  end_group_and_reap();
  // Ended by itself, the child wrote all of its answer before it ended: it is what the pipe
  // holds now, even while something it started keeps the pipe open.
  for (Taken taken = Taken::Some; !killed && output_open && taken == Taken::Some;) {
    taken = read_output();
    if (taken == Taken::TooMuch) killed = ChildEnd::OutputTooLarge;
  }
  if (killed) {
    result.end = *killed;
    result.status = SIGKILL;
    return result;
  }
  if (WIFSIGNALED(status)) {
    result.end = ChildEnd::Signalled;
    result.status = WTERMSIG(status);
  } else {
    result.end = ChildEnd::Exited;
    result.status = WEXITSTATUS(status);
  }
  return result;
}

namespace {

// The children of start_detached not yet collected.
std::mutex g_detached_mutex;
std::vector<pid_t> g_detached;

}  // namespace

Result<void> start_detached(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  if (argv.empty() || argv.front().empty()) return AppError::Message("aucun programme à lancer");
  // Standard input is one end of a socket pair, as for run_child: a child that dies before
  // reading makes the write fail with EPIPE instead of raising SIGPIPE here. The text is
  // handed over at once, without blocking: the send buffer is made large enough for it.
  int in_pair[2] = {-1, -1};
  if (input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return system_error(errno);
  Fd to_child(in_pair[0]);
  Fd child_in(in_pair[1]);
  if (input) {
    const int wanted = static_cast<int>(std::min<std::size_t>(input->size() * 2 + 4096, 4 * 1024 * 1024));
    ::setsockopt(to_child.get(), SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    ::setsockopt(child_in.get(), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  }

  SpawnSetup setup;
  if (input) {
    posix_spawn_file_actions_adddup2(&setup.actions, child_in.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  setup.fresh_signals();
  // Its own process group: a signal sent to ours from the terminal does not reach it.
  setup.own_process_group();

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv.front().c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (spawned != 0) return AppError::Message(argv.front() + " : " + error_text(spawned));
  {
    const std::lock_guard<std::mutex> lock(g_detached_mutex);
    g_detached.push_back(pid);
  }
  if (!input) return {};
  child_in.close();
  std::size_t written = 0;
  while (written < input->size()) {
    const ssize_t n = ::send(to_child.get(), input->data() + written, input->size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Half a text is not spoken: the child is ended, and collected by the next reap.
      const int err = n < 0 ? errno : EPIPE;
      ::kill(pid, SIGKILL);
      return AppError::Message(argv.front() + " : " + error_text(err));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::size_t reap_finished_children() {
  const std::lock_guard<std::mutex> lock(g_detached_mutex);
  std::erase_if(g_detached, [](pid_t pid) {
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, WNOHANG);
    } while (w < 0 && errno == EINTR);
    return w == pid || (w < 0 && errno == ECHILD);
  });
  return g_detached.size();
}

Result<std::string> executable_folder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return system_error(errno);
  path.resize(static_cast<std::size_t>(n));
  return folder_of(path);
}

}  // namespace bw::os
