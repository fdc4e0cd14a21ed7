/*
 * Gives the Windows side of webplatform: random bytes from BCryptGenRandom's system-preferred
 * generator, and token files judged and written through their access lists. exposure reads a
 * file's DACL and sorts it as owner-only, readable by a broad well-known group, open to anyone for
 * lack of a list, or unknown. readSecretFile refuses the last two and reads the second with a
 * caution. writeSecretFile builds a protected DACL that grants the current user alone full access,
 * applies it at creation and again to a file that was already there, then checks the result with
 * exposure.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "web/web_platform.h"

namespace webplatform {

namespace {

std::string lastError() {
  return "Windows error " + std::to_string(GetLastError());
}

// The current user's SID, in storage of its own.
std::vector<unsigned char> userSid() {
  // The first GetTokenInformation call only learns the size. The SID is then copied out of the
  // TOKEN_USER buffer into storage of its own, so it stays valid after `info` is gone. An empty
  // result means failure, which the caller reports with GetLastError.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  std::vector<unsigned char> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    sid.resize(GetLengthSid(user));
    CopySid(static_cast<DWORD>(sid.size()), sid.data(), user);
  }
  CloseHandle(token);
  return sid;
}

// Whether `sid` stands for many users: everyone, every signed-in user, the Users group.
bool isGroupOfAll(PSID sid) {
  // An allow entry for any of these five well-known SIDs counts as open to many users: world,
  // authenticated users, built-in Users, anonymous and interactive.
  for (const WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid,
                                         WinAnonymousSid, WinInteractiveSid}) {
    if (IsWellKnownSid(sid, type)) return true;
  }
  return false;
}

// How far others than the owner may read `path`: no list of who may open it
// (anyone may), or one that lets everyone, every signed-in user or the Users
// group read it.
enum class Exposure { Owner, EveryUser, Anyone, Unknown };

Exposure exposure(const std::string& path, std::string& why) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    why = "Windows error " + std::to_string(status);
    return Exposure::Unknown;
  }
  // A null DACL grants everything, so the result starts as Anyone and the loop does not run;
  // otherwise the loop stops at the first broad grant of read.
  Exposure found = dacl == nullptr ? Exposure::Anyone : Exposure::Owner;
  for (DWORD i = 0; found == Exposure::Owner && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Only plain allow entries are looked at; every other kind of entry is passed over.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Read access counts through the read-data right, generic read or generic all.
    const ACCESS_MASK reads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & reads) != 0 && isGroupOfAll(sid)) found = Exposure::EveryUser;
  }
  // The DACL lives inside `descriptor`, so `dacl` is not used after this.
  LocalFree(descriptor);
  if (found == Exposure::Anyone) why = "it has no access list, so anyone may read it";
  if (found == Exposure::EveryUser) why = "its access list lets every user of this machine read it";
  return found;
}

}  // namespace

std::optional<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  const NTSTATUS status =
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // A negative NTSTATUS means failure.
  if (status < 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> readSecretFile(const std::string& path, std::string& why,
                                          std::string& caution) {
  std::string exposed;
  // The file is judged by its path before it is opened. Owner reads without a word, EveryUser
  // reads with a caution, and Anyone or Unknown fail with the reason exposure gave.
  switch (exposure(path, exposed)) {
    case Exposure::Owner:
      break;
    case Exposure::EveryUser:
      caution = exposed + " (tq615web --new-token writes one that others may not)";
      break;
    case Exposure::Anyone:
    case Exposure::Unknown:
      why = exposed + ": tq615web --new-token writes one that others may not";
      return std::nullopt;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = lastError();
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  // Reads until end of file or an error; past 64 KiB it stops and returns what it has.
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
    if (text.size() > 64 * 1024) break;
  }
  CloseHandle(file);
  return text;
}

bool writeSecretFile(const std::string& path, const std::string& text, std::string& why,
                     std::string& caution) {
  // A list of who may open it that names the user alone and inherits nothing.
  std::vector<unsigned char> sid = userSid();
  if (sid.empty()) {
    why = lastError();
    return false;
  }
  // Room for the ACL header, one allow entry and the user's SID.
  const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
  std::vector<unsigned char> aclBytes(aclSize);
  auto* acl = reinterpret_cast<PACL>(aclBytes.data());
  SECURITY_DESCRIPTOR descriptor;
  // SE_DACL_PROTECTED keeps entries from the parent folder from being inherited into this list.
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    why = lastError();
    return false;
  }
  // The descriptor applies when CreateFileA creates the file; WRITE_DAC is asked for so that the
  // list can also be set on a file being replaced.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = lastError();
    return false;
  }
  // A file that was there keeps its list: it gets this one.
  bool written = SetSecurityInfo(file, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  DWORD put = 0;
  // A short write counts as a failure.
  written = written &&
            WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
            put == text.size();
  if (!written) why = lastError();
  CloseHandle(file);
  // A system that does not keep the list (Wine shows the Unix mode instead).
  std::string exposed;
  // The file is judged again after it is closed; a write that succeeded stays a success, and any
  // mismatch goes into `caution`.
  if (written && exposure(path, exposed) != Exposure::Owner) {
    caution = exposed + " (under Wine: chmod 600 the file)";
  }
  return written;
}

}  // namespace webplatform
