// Whether a path names a directory.
#pragma once

#include <string>

// True when stat() of `path` succeeds, following symbolic links, and the path
// names a directory. Any failure (missing, no permission, too long) gives false.
bool DirExists(const std::string& path);
