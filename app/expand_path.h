// Making the directory argument an absolute, tidied path, by text alone.
#pragma once

#include <string>
#include <string_view>

// `path` made absolute and tidied against the working directory `workDir`
// and the home directory `homeDir`, which the caller gives (ExpandStartDir
// reads the process's). A backslash is part of a name, as every byte but "/"
// is; a leading "~" alone or before "/" stands for `homeDir` (dropped when it
// is empty); a relative path is put under `workDir` (under "/" when it is
// empty); "." and ".." components are folded without consulting the file
// system, so no symbolic link is resolved. A trailing "/" is kept only when
// `path` ended with "/", or was empty (which gives the working directory
// followed by "/").
std::string ExpandPath(std::string_view path, std::string_view workDir, std::string_view homeDir);

// Whether `text` begins with "~" alone or before "/", which stands for HOME.
bool StartsWithHome(std::string_view text);
