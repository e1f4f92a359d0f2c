// Where the running program's file lives.
#pragma once

#include <string>

// The target of /proc/self/exe, whole however long it is; empty when the link
// cannot be read or its target does not begin with "/".
std::string ExecutablePath();
