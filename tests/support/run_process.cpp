/*
 * Starts child programs with posix_spawn and reduces the way they end to one number. Each starter
 * prepares its file actions and hands them to spawn, which adds the merged environment and the
 * signal attributes. run_process feeds and drains a child to its end, start_process leaves the
 * waiting to wait_process, and LineProcess keeps its pipes open between exchanges until finish.
 * run_process and LineProcess set SIGPIPE to ignored for the whole calling process and leave it
 * so.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bw {

namespace {

// The current environment with `env`'s "NAME=value" entries replacing or added to it; a bare
// "NAME" removes that variable.
std::vector<std::string> merged_environment(const std::vector<std::string>& env) {
  std::vector<std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The name keeps its "=", so that "PATH=" cannot match an entry for "PATHEXT=...".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& mine : env) {
      // A bare "NAME" is compared as "NAME=": it drops the inherited variable here, and the loop
      // below does not add it back.
      replaced = replaced || (mine.find('=') == std::string::npos ? mine + "=" : mine).rfind(name, 0) == 0;
    }
    if (!replaced) merged.push_back(entry);
  }
  for (const auto& mine : env) {
    if (mine.find('=') != std::string::npos) merged.push_back(mine);
  }
  return merged;
}

// A null-terminated array of pointers into `texts`, which must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  // Growing or changing `texts` after this call would leave the pointers dangling.
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts `program` with `actions` (which it destroys); returns the error number of a failed
// start in `rc`.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t& actions, int& rc) {
  // By convention a program's first argument is its own name, so `args` holds only what follows
  // it.
  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_storage);
  std::vector<std::string> env_storage = merged_environment(env);
  std::vector<char*> envp = pointers(env_storage);
  pid_t pid = -1;
  const FreshSignals signals;
  // The program is taken as a path, without a search through PATH. posix_spawn returns its error
  // number instead of setting errno, hence `rc`.
  rc = posix_spawn(&pid, program.c_str(), &actions, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A child ended by SIGKILL (9) reports 137, as in a shell; an ordinary exit with status 137 looks
// the same.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

FreshSignals::FreshSignals() {
  posix_spawnattr_init(&attributes_);
  sigset_t every;
  sigfillset(&every);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes_, &every);
  posix_spawnattr_setsigmask(&attributes_, &none);
  // The two signal sets take effect only when their flags are set.
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

FreshSignals::~FreshSignals() { posix_spawnattr_destroy(&attributes_); }

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, const std::vector<std::string>& env) {
  // A program may stop reading before its input ends; the write that follows must fail, not
  // kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child, and out of children that other
  // threads start meanwhile; the copies dup2 makes on 0, 1 and 2 stay open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  int rc = 0;
  const pid_t pid = spawn(program, args, env, actions, rc);
  // The child's ends must be closed here: while this process held a write end of an output pipe,
  // reading it would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  ProcessResult result;
  std::size_t written = 0;
  // With nothing to send, closing at once lets the child see the end of its input.
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  bool out_open = true, err_open = true;
  // Runs until both outputs have ended and the input is closed; each round polls only the
  // descriptors still in use.
  while (out_open || err_open || in_pipe[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      // Any event counts, not just the requested ones: a hang-up reported without POLLIN still has
      // to lead to the read that returns 0.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        const ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Closing after the last byte gives the child its end of input. A failed write, as when
        // the child has stopped reading, drops the rest without an error.
        if (w < 0 || written == input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& target = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        target.append(buf, static_cast<std::size_t>(r));
      } else {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = exit_status(status);
  return result;
}

// Returns without waiting, so the caller should pass the process id to wait_process, or the ended
// child stays a zombie.
int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = 0;
  const pid_t pid = spawn(program, args, env, actions, rc);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  return pid;
}

int wait_process(int pid) {
  int status = 0;
  // Each child can be waited for once; a second call for the same id throws.
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  return exit_status(status);
}

LineProcess::LineProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = 0;
  pid_ = spawn(program, args, env, actions, rc);
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  // A constructor that throws gets no destructor call, so both pipe ends are closed by hand.
  if (rc != 0) {
    close(in_);
    close(out_);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
}

// Harmless after an explicit finish, which returns at once when pid_ is already -1.
LineProcess::~LineProcess() { finish(); }

// Expects one answer line per line sent: an extra line of output stays in pending_ and is returned
// by the next call. An empty result may also be an answer line that was itself empty.
std::string LineProcess::exchange(const std::string& line) {
  const std::string message = line + "\n";
  std::size_t written = 0;
  // A write may take only part of the message, so the loop continues from `written`.
  while (in_ >= 0 && written < message.size()) {
    const ssize_t w = write(in_, message.data() + written, message.size() - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return "";
    written += static_cast<std::size_t>(w);
  }
  for (;;) {
    // Buffered output is served before reading more: after one read of "a\nb\nc", this call
    // returns "a", the next one "b", and "c" waits for its line feed.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return answer;
    }
    if (out_ < 0) return "";
    pollfd fd{out_, POLLIN, 0};
    // The minute applies to each wait for output, not to the whole line.
    const int ready = poll(&fd, 1, 60'000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buf[65536];
    const ssize_t r = read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(r));
  }
}

int LineProcess::finish() {
  if (pid_ < 0) return -1;
  // The input is closed before the wait, since a program that reads until end of input would
  // otherwise never exit.
  if (in_ >= 0) close(in_);
  in_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  if (out_ >= 0) close(out_);
  out_ = -1;
  pid_ = -1;
  return exit_status(status);
}

std::string this_program() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating null and cuts a long path silently, so a completely filled buffer
  // is treated as too small.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) throw std::runtime_error("cannot read /proc/self/exe");
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<int> signals_in(const std::string& status, const std::string& field) {
  const auto at = status.find(field + ":\t");
  if (at == std::string::npos) return {-1};
  // The 16 hex digits start after the field name, colon and tab. Bit 0 stands for signal 1: the
  // mask 0000000000001001 gives signals 1 and 13.
  const std::uint64_t mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  std::vector<int> named;
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig >= 32 && sig < SIGRTMIN) continue;
    if (mask & (std::uint64_t{1} << (sig - 1))) named.push_back(sig);
  }
  return named;
}

}  // namespace bw
