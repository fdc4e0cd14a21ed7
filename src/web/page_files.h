// The page's files, built into the program from src/web/page/.
#pragma once

#include <array>

#include "web/web_api.h"

extern const std::array<PageFile, 3> kPageFiles;
