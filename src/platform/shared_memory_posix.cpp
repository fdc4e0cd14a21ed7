// POSIX: the named object is a shared-memory object, /NAME, which lives on
// Linux as /dev/shm/NAME.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/shared_memory.h"

namespace platform {
namespace {

std::string objectPath(const char* name) {
  return std::string("/") + name;
}

// The guarded view, as the SIGBUS handler reads it: lock-free atomics are
// safe to read there. The range is empty, guarding nothing, at every step of
// a change: the begin is set first and the end cleared first.
std::atomic<std::uintptr_t> gGuardedBegin{0};
std::atomic<std::uintptr_t> gGuardedEnd{0};
std::atomic<bool> gGuardedLost{false};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// What SIGBUS did before ours: the default action, or a sanitizer's report.
struct sigaction gBusErrorBefore {};
bool gBusErrorCaught = false;

void onBusError(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t begin = gGuardedBegin.load();
  const std::uintptr_t end = gGuardedEnd.load();
  // BUS_ADRERR: a page past the end of the object, not a kill.
  if (info->si_code == BUS_ADRERR && at >= begin && at < end) {
    // Zeros in place of the view, so that the access goes on when we return.
    void* view = reinterpret_cast<void*>(begin);
    if (mmap(view, end - begin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) == view) {
      gGuardedLost.store(true);
      errno = savedErrno;
      return;
    }
  }
  // Not ours to survive: it goes where it went before. A fault recurs as we
  // return; a signal that someone sent is sent again.
  sigaction(SIGBUS, &gBusErrorBefore, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
  errno = savedErrno;
}

// Once, and only when first needed: by then a sanitizer's runtime has set up
// its own handler, which ours replaces and passes on to.
void catchBusErrors() {
  if (gBusErrorCaught) return;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);
  gBusErrorCaught = sigaction(SIGBUS, &action, &gBusErrorBefore) == 0;
}

}  // namespace

std::optional<MappingHandle> openMapping(const char* name, bool* denied) {
  const int fd = shm_open(objectPath(name).c_str(), O_RDWR, 0);
  if (denied != nullptr) *denied = fd < 0 && errno == EACCES;
  if (fd < 0) return std::nullopt;
  return fd;
}

View mapView(MappingHandle handle) {
  const int fd = static_cast<int>(handle);
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(status.st_size);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return {};
  return {base, size};
}

void unmapView(View view) {
  munmap(view.base, view.size);
}

void closeMapping(MappingHandle handle) {
  close(static_cast<int>(handle));
}

std::optional<ObjectId> objectId(MappingHandle handle) {
  struct stat status {};
  if (fstat(static_cast<int>(handle), &status) != 0) return std::nullopt;
  return ObjectId{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size)};
}

NameState nameState(const char* name, const ObjectId& held) {
  // A driver started again creates a new object under the old name, and one
  // that went away took the name with it, while the object held here lives on
  // unseen. On Linux shm_open's objects are the files of /dev/shm.
  struct stat named {};
  if (stat(("/dev/shm" + objectPath(name)).c_str(), &named) != 0) return NameState::Gone;
  const bool same = named.st_dev == held.device && named.st_ino == held.serial &&
                    static_cast<std::uint64_t>(named.st_size) >= held.size;
  return same ? NameState::Same : NameState::Other;
}

void guardView(View view) {
  catchBusErrors();
  unguardView();
  gGuardedLost.store(false);
  const auto begin = reinterpret_cast<std::uintptr_t>(view.base);
  gGuardedBegin.store(begin);
  gGuardedEnd.store(begin + view.size);
}

void unguardView() {
  gGuardedEnd.store(0);
  gGuardedBegin.store(0);
}

bool guardedViewLost() {
  return gGuardedLost.load();
}

}  // namespace platform
