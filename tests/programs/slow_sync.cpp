// A slow disk for any program it is preloaded into (LD_PRELOAD): every fsync and fdatasync
// waits BW_SLOW_SYNC_MS milliseconds (30 when unset) before it syncs, as on a spinning disk, a
// busy laptop SSD or a network home folder. The machines the suite runs on sync in about a
// millisecond, which hides what needs a slow sync under the write lock to show. Children
// inherit the variables, so the agent servers a party starts sync slowly too.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

void wait_a_while() {
  const char* text = std::getenv("BW_SLOW_SYNC_MS");
  const long ms = text != nullptr ? std::atol(text) : 30;
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  const int saved = errno;
  while (nanosleep(&left, &left) != 0) {
  }
  errno = saved;
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  wait_a_while();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  wait_a_while();
  return real(fd);
}
