// Windows: the named object is a section backed by the paging file, which
// lives for as long as any process holds a handle to it.
#include <windows.h>

#include "platform/shared_memory.h"

namespace platform {

std::optional<MappingHandle> openMapping(const char* name, bool* denied) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (denied != nullptr) *denied = mapping == nullptr && GetLastError() == ERROR_ACCESS_DENIED;
  if (mapping == nullptr) return std::nullopt;
  return reinterpret_cast<MappingHandle>(mapping);
}

View mapView(MappingHandle handle) {
  void* base = MapViewOfFile(reinterpret_cast<HANDLE>(handle), FILE_MAP_WRITE, 0, 0, 0);
  if (base == nullptr) return {};
  // Windows maps whole pages: a section shorter than the block still gives a
  // readable view of a full page, and reads past the section's end see zeros,
  // not a fault. The size of the view is all that can be known here.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(base, &region, sizeof region) == 0) {
    UnmapViewOfFile(base);
    return {};
  }
  return {base, region.RegionSize};
}

void unmapView(View view) {
  UnmapViewOfFile(view.base);
}

void closeMapping(MappingHandle handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::optional<ObjectId> objectId(MappingHandle) {
  return ObjectId{};
}

// The name lives as long as the section held here: a driver started again
// meanwhile opens this very section.
NameState nameState(const char*, const ObjectId&) {
  return NameState::Same;
}

// A section keeps the size it was created with for as long as anyone holds
// it, so no access to a view of it can fault: there is nothing to guard.
void guardView(View) {}

void unguardView() {}

bool guardedViewLost() {
  return false;
}

}  // namespace platform
