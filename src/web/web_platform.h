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
// cannot be read or others than its owner may read or change it.
std::optional<std::string> readSecretFile(const std::string& path, std::string& why);

// Writes `text` to `path`, readable and writable by the current user alone,
// replacing a file there. False, with why in `why`, when it cannot.
bool writeSecretFile(const std::string& path, const std::string& text, std::string& why);

}  // namespace webplatform
