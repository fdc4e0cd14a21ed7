// POSIX: the named object is a shared-memory object, /NAME, which lives on
// Linux as /dev/shm/NAME.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/shared_memory.h"

namespace platform {
namespace {

std::string objectPath(const char* name) {
  return std::string("/") + name;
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

}  // namespace platform
