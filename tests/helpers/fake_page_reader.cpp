// A stand-in for the page reader helper, for the tests of its failures. It reads the page on
// standard input like the real one, and the page says what to do:
//   "crash"   abort at once
//   "spin"    use CPU until the limit ends it
//   "sleep"   wait without using CPU
//   "eat"     allocate memory until the limit stops it
//   "flood"   write output without end
//   "fail"    end with status 1 and no answer
//   anything else is written back as the answer, garbage included.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main() {
  std::string page;
  char buffer[4096];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<std::size_t>(n));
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
  return ::write(STDOUT_FILENO, page.data(), page.size()) < 0 ? 1 : 0;
}
