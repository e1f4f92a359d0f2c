// A path-based look at the file system, outside the tree walk of fsutil/: used
// for the start directory, which the user names and which may itself be a
// symbolic link.
#include "common/dir_exists.h"

#include <sys/stat.h>

bool DirExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
