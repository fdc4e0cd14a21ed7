// The named shared-memory object through which the driver publishes its block:
// all that a program attaching to it needs of the operating system.
// shared_memory_posix.cpp and shared_memory_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// A named shared-memory object: a HANDLE on Windows, a descriptor on POSIX.
using MappingHandle = std::intptr_t;

struct View {
  void* base = nullptr;
  std::size_t size = 0;  // bytes that may be touched from base on
};

// Opens an existing named object for reading and writing; never creates one.
// `denied`, when given, tells an object that exists but may not be opened
// from one that is not there.
std::optional<MappingHandle> openMapping(const char* name, bool* denied = nullptr);
// Maps the whole object; a null base means failure.
View mapView(MappingHandle handle);
void unmapView(View view);
void closeMapping(MappingHandle handle);

// Which object a handle holds, and how large it is, to tell whether its name
// still names it as it was mapped.
struct ObjectId {
  std::uint64_t device = 0;
  std::uint64_t serial = 0;
  std::uint64_t size = 0;
};
std::optional<ObjectId> objectId(MappingHandle handle);

// Other: the name names another object now, or the held one shrank, so that
// touching all of its view could fault.
enum class NameState { Same, Gone, Other };
// Whether `name` still names the object `held`, with one look at the name.
// Where an object lives for as long as anyone holds it and never shrinks
// (Windows), this is always Same.
NameState nameState(const char* name, const ObjectId& held);

// Another program can shrink the object under a view of it, and an access
// past its new end then ends the process, however recently its size was
// checked. While a view is guarded, such an access finds the whole view
// turned into private zeros instead (so a block's version reads 0), and
// guardedViewLost() turns true; accesses cost nothing more. One view at a
// time: guarding one lets the one before go.
void guardView(View view);
// Lets the guarded view go; before it is unmapped.
void unguardView();
// Whether the view guarded last was lost that way since guardView.
bool guardedViewLost();

}  // namespace platform
