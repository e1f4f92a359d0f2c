// Making the directory argument an absolute, tidied path.
#pragma once

#include <string>
#include <string_view>

// `path` made absolute and tidied, with the working directory and HOME of the
// process. A backslash is part of a name, as every byte but "/" is; a leading
// "~" alone or before "/" stands for HOME (dropped when HOME is empty or
// unset); a relative path is put under the working directory; "." and ".."
// components are folded without consulting the file system, so no symbolic
// link is resolved. A trailing "/" is kept only
// when `path` ended with "/", or was empty (which gives the working directory
// followed by "/").
std::string ExpandPath(std::string_view path);

// ExpandPath with the working directory and the home directory given instead
// of read from the process; an empty `homeDir` stands for an unset HOME.
std::string ExpandPathWith(std::string_view path, std::string_view workDir, std::string_view homeDir);

// Whether `text` begins with "~" alone or before "/", which stands for HOME.
bool StartsWithHome(std::string_view text);

// The working directory as getcwd() names it, or empty text when it cannot be
// read (removed, or out of reach): ExpandPath then puts a relative path under
// "/", and ExpandStartDir refuses one.
std::string WorkingDirectory();
