// Test-only LD_PRELOAD library: kills its process with SIGKILL at the Nth
// file step it makes, N from KELVRA_KILL_AT_STEP (no kill when unset). The
// steps are a write or writev to a regular file (cut in the middle first),
// fsync, mkdir, rename, renameat2, unlink and rmdir, so that N = 1, 2, …
// stops a run at each moment of its output in turn. Children, such as
// gnuplot, run without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

long killAt = 0;
std::atomic<long> steps{0};

__attribute__((constructor)) void start() {
  const char* at = std::getenv("KELVRA_KILL_AT_STEP");
  killAt = at ? std::atol(at) : 0;
  unsetenv("LD_PRELOAD");
}

bool due() { return killAt > 0 && ++steps == killAt; }

[[noreturn]] void die() {
  raise(SIGKILL);
  _exit(137);
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool regular(int fd) {
  struct stat s;
  return fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
}

using Write = ssize_t (*)(int, const void*, size_t);

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next<Write>("write");
  if (regular(fd) && due()) {
    real(fd, data, size / 2);
    die();
  }
  return real(fd, data, size);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real =
      next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (count > 0 && regular(fd) && due()) {
    next<Write>("write")(fd, parts[0].iov_base, parts[0].iov_len / 2);
    die();
  }
  return real(fd, parts, count);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (due()) die();
  return real(fd);
}

int mkdir(const char* path, mode_t mode) {
  static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
  if (due()) die();
  return real(path, mode);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (due()) die();
  return real(from, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
              unsigned int flags) {
  static const auto real =
      next<int (*)(int, const char*, int, const char*, unsigned int)>(
          "renameat2");
  if (due()) die();
  return real(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  if (due()) die();
  return real(path);
}

int rmdir(const char* path) {
  static const auto real = next<int (*)(const char*)>("rmdir");
  if (due()) die();
  return real(path);
}

}  // extern "C"
