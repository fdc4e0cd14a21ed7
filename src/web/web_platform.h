// What tq615web needs of the operating system beyond its sockets, which
// Asio serves on both systems: secure random bytes for tokens and session
// ids, and a token file kept from other users. web_platform_posix.cpp and
// web_platform_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace webplatform {

// `count` bytes from the system's secure random source; none when it fails.
std::optional<std::string> randomBytes(std::size_t count);

// The text of the token file `path`, or none, with why in `why`, when it
// cannot be read or others than its owner may read or change it: on POSIX,
// any permission for its group or others. On Windows a file without an
// access list is refused, and one whose list lets every user read it (as
// Wine shows every file) is read with that said in `caution`.
std::optional<std::string> readSecretFile(const std::string& path, std::string& why,
                                          std::string& caution);

// Writes `text` to `path`, readable and writable by the current user alone,
// replacing a file there. False, with why in `why`, when it cannot; written,
// but where the system did not keep that (Wine), with that in `caution`.
bool writeSecretFile(const std::string& path, const std::string& text, std::string& why,
                     std::string& caution);

}  // namespace webplatform
