// A stand-in for the page reader helper, for the tests of its failures. It reads the page on
// standard input like the real one, and the page says what to do:
//   "crash"   abort at once
//   "spin"    use CPU until the limit ends it
//   "sleep"   wait without using CPU
//   "eat"     allocate memory until the limit stops it
//   "flood"   write output without end
//   "fail"    end with status 1 and no answer
//   "fork FOLDER\nPAGE"  start a child that sleeps 60 s holding the answer's pipe open, record
//             it in FOLDER (a file named by the child's pid, holding its process group), then
//             do what PAGE says
//   anything else is written back as the answer, garbage included.
// Run through a link whose name ends in ".MODE" (".sleep"), it does MODE whatever the page,
// and so also when it is run without one, as the start check does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Starts the sleeping child and records it; false when either fails.
bool fork_sleeper(const std::string& folder) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  // Written whole under another name first: a record is never seen half written.
  const std::string path = folder + "/" + std::to_string(child);
  const std::string partial = folder + "/." + std::to_string(child);
  const std::string group = std::to_string(::getpgrp());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, group.data(), group.size()) == static_cast<ssize_t>(group.size());
  return ::close(fd) == 0 && written && ::rename(partial.c_str(), path.c_str()) == 0;
}

int act(const std::string& page) {
  if (page == "crash") std::abort();
  if (page == "fail") return 1;
  if (page == "spin") {
    for (volatile unsigned long i = 0;;) {
      i = i + 1;
    }
  }
  if (page == "sleep") {
    for (;;) ::pause();
  }
  if (page == "eat") {
    std::vector<char*> blocks;
    for (;;) {
      char* block = static_cast<char*>(std::malloc(1 << 20));
      if (block == nullptr) std::abort();
      std::memset(block, 1, 1 << 20);
      blocks.push_back(block);
    }
  }
  if (page == "flood") {
    const std::string line(4096, 'x');
    for (;;) {
      if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
    }
  }
  if (page.rfind("fork ", 0) == 0) {
    const std::size_t end = page.find('\n');
    if (end == std::string::npos || !fork_sleeper(page.substr(5, end - 5))) return 3;
    return act(page.substr(end + 1));
  }
  return ::write(STDOUT_FILENO, page.data(), page.size()) < 0 ? 1 : 0;
}

}  // namespace

int main(int, char** argv) {
  std::string page;
  char buffer[4096];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<std::size_t>(n));
  const std::string name = argv[0];
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) return act(name.substr(dot + 1));
  return act(page);
}
