// Listing of the files or subdirectories of one directory, and collection
// over a tree down to a depth limit, into a caller's string list: the path
// interface, kept for other callers. The sweep lists a held tree as its
// nodes (fsutil/tree_listing.h), which CollectDirs and CollectFiles here
// are built on.
//
// Paths are byte strings with "/" as separator and are never normalised: a
// listed path is the directory's path, one "/", and the entry's name as the
// directory holds it. No failure to read is reported: what cannot be opened
// or examined contributes no entries, except that every operation throws
// EOutOfResources when a directory could not be read for want of descriptors
// or memory (it would be taken for empty), as ReadDirEntries' one policy
// says. Below the directory a call starts from, every directory is reached
// by descriptor without following a symbolic link; a symbolic link is listed
// as a file and never entered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/string_list.h"

// Called after a directory was collected: (entries now in the list or in the
// list of directories to search, the path just added). False stops the walk.
using TDirCallback = std::function<bool(int32_t count, std::string_view path)>;
// Called after a file was collected: (directories to search, entries now in
// the list, 1-based position of the directory being searched, the path just
// added). False stops the walk.
using TFileCallback =
    std::function<bool(int32_t dirCount, int32_t fileCount, int32_t dirPosition, std::string_view path)>;
// Called while one directory is read, with the number of entries delivered so
// far ("." and ".." and files included). False ends the reading of that one directory.
using TEntryCallback = std::function<bool(int32_t delivered)>;

// Whether `name` matches `mask`: "*" any run of characters, "?" one character
// (one whole multi-byte character of the locale), anything else itself.
bool MaskMatches(std::string_view mask, std::string_view name);

// Appends dir + "/" + name for every entry directly inside `dir` that is not a
// directory and whose name matches `mask`, in the directory's own order.
void ListFiles(const std::string& mask, const std::string& dir, TStringList& list);
// Appends dir + "/" + name for every subdirectory directly inside `dir`, in the
// directory's own order.
void ListDirs(const std::string& dir, TStringList& list, const TEntryCallback& onEntry = nullptr);
// Appends the subdirectories of `dir` down to `depth` levels (the direct ones
// always), then sorts the whole list, also when the callback stops the walk
// or an error leaves it.
void CollectDirs(const std::string& dir, TStringList& list, int32_t depth, const TDirCallback& onDir = nullptr);
// Appends the files matching `mask` of `dir` and of its subdirectories down to
// `depth` levels (`dir` alone for a depth of 0 or less), grouped by directory:
// `dir` first, then the others in the order of OrderDirs. The list itself is
// not sorted.
void CollectFiles(const std::string& mask, const std::string& dir, TStringList& list, int32_t depth,
                  const TDirCallback& onDir = nullptr, const TFileCallback& onFile = nullptr,
                  const TEntryCallback& onEntry = nullptr);
