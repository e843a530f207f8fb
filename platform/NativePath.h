#pragma once
// The one place where the program's paths meet the operating system.
// Paths are built and printed with the program's own separators, backslashes
// included; here "\" is read as a separator like "/".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// The path as this system spells it: every '\' becomes '/'.
std::string NativePath(const std::string& path);

// fopen through the native path; null for an empty path or a file that does not open.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Opens a file stream through the native path; false when it does not open.
bool OpenInputStream(std::ifstream& in, const std::string& path,
                     std::ios::openmode mode = std::ios::in | std::ios::binary);
bool OpenOutputStream(std::ofstream& out, const std::string& path,
                      std::ios::openmode mode = std::ios::out | std::ios::binary | std::ios::trunc);

// The folder that holds the file `path` names, in the program's spelling: the text
// before its last "/" or "\", "/" for a file of the root, "." for a name without a folder.
std::string HoldingFolder(const std::string& path);

// The file name of a path: the text after its last "/" or "\", the whole path when it
// has neither.
std::string FileNameOf(const std::string& path);

// True when the path names an existing file or folder.
bool PathExists(const std::string& path);

// True when the system says that nothing is there: no such file or folder, or a folder
// on the way that is missing or is a file (a link that leads nowhere counts as missing).
// False when something exists at the path, when the path cannot be examined (no
// permission on a folder on the way), and for an empty path.
bool IsMissingPath(const std::string& path);

// True when the path names an existing regular file (after following links); false
// for a folder, a device or a pipe, and for a path that does not exist.
bool IsRegularFile(const std::string& path);

// True when both paths name existing files and they are one file (the same device and
// inode, after following links): a hard link, a symbolic link or "dir/../x" to a file
// is that file. False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// The device and inode of the file or folder `path` names (links followed); false where
// nothing can be found there.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);

// The absolute path of what `path` names, every link and "." or ".." resolved (native
// spelling): for a link to a file, the file's own path. Empty when the path does not
// name an existing file or folder.
std::string ResolvedPath(const std::string& path);

// What a search of the folder `folder` (links and ".." followed) finds of the existing
// `files` (links followed for each): kHolds where an entry is one of them, a hard link to
// one or a symbolic link (or a chain of them) that leads to one, under any name. The
// folder is first searched for the files' own names, which needs only permission to
// search it; then a file of one name is held by the folder where it lies; then the folder
// is listed in one pass over the entry names, with a call per entry only for a link (or
// an entry whose type the listing does not give) and for a name whose inode number is
// that of a file of several names. kUnlisted where the folder cannot be listed (or the
// listing breaks off), since a link to a file there under another name cannot be ruled
// out; `listError`, when given, then takes the system's error number (0 where the listing
// did not fail). kHoldsNot otherwise, and for a missing folder or no existing file.
enum class FolderSearch { kHolds, kHoldsNot, kUnlisted };
FolderSearch SearchFolderFor(const std::string& folder, const std::vector<std::string>& files,
                             int* listError = nullptr);

// 0 when `path` names a folder (links followed); ENOTDIR when it names something else
// that exists (a file); otherwise the system's error number for looking it up (ENOENT,
// ENOTDIR for a file on the way, ELOOP for a loop of links, EACCES ...). ENOENT for an
// empty path.
int FolderError(const std::string& path);

// 0 when this process may create files in the folder `path` names (write and search
// permission for its effective user, a file system mounted for writing); otherwise the
// system's error number (EACCES, EROFS, ENOENT ...). Root may write anywhere but on a
// read-only file system.
int FolderWriteError(const std::string& path);

// 0 when `path` names a regular file (links followed) that this process may open for
// reading, with its size in `*size` when given; otherwise ENOENT or ENOTDIR where the
// system says that nothing is there, EISDIR for a folder, ENODEV for anything else that
// is not a regular file (a device, a pipe), or the system's error number for looking
// it up or for reading it (EACCES, ELOOP ...). ENOENT for an empty path.
int FileReadError(const std::string& path, int64_t* size = nullptr);


// 0 unless `path` names an existing entry (a link itself, not what it leads to) that
// this process may not replace or remove: EPERM where its folder is sticky (mode +t)
// and neither the entry nor the folder belongs to the effective user, who is not root,
// as the system then refuses a rename onto it and its removal.
int ReplaceError(const std::string& path);

// For a symbolic link whose chain of links ends at nothing (a dangling link), the path
// where a file opened through it for writing would be created: the last link's target,
// absolute, with the links and ".." of its folders resolved as far as they exist
// (EntryPath). Empty for anything else: a file, a folder or a link to one, a missing path,
// a chain that the system does not follow to its end (more than 40 links in one look-up,
// the links of the folders on the way included, as Linux counts them).
std::string DanglingLinkEnd(const std::string& path);

// The absolute path of the entry that `path` names, its folders' links and ".." resolved
// as far as they exist, its own name kept as it is (a link there is not followed): the
// place that a file renamed to `path` takes. Empty for an empty path or one that ends
// without a name ("d/", "..").
std::string EntryPath(const std::string& path);

// The file name `stem` + `tail` in at most `limit` bytes: `stem` is cut at its end as
// far as needed, never inside a UTF-8 character (a cut that would fall after the lead
// byte of a character falls before it); `tail` stays whole. Empty when `tail` alone
// takes more than `limit` bytes.
std::string FitFileName(const std::string& stem, const std::string& tail, size_t limit);

// Creates a new empty file "<stem><mark><unique><suffix>", where <unique> is made of the
// process id and a counter ("<pid>-<n>"), and returns its name (in the program's
// spelling); never opens a file that exists already. When that file name would take more
// bytes than the folder allows for a name (255 where the system does not say), the file
// name part of `stem` (after its last "/" or "\") is cut at its end (FitFileName), so
// that beside any name the folder takes such a file can be made. An empty string when no
// such file can be created (a missing folder, a folder that cannot be written), with
// errno the system's reason (ENOENT, EACCES, ENOSPC ...).
// `reserve`, when given, is called with a name that nothing holds yet just before the
// file is made under it (true) and, when making it fails after all, again (false): a
// caller can so list the file before it exists, for a cleanup that may run while this
// call is under way on another thread.
std::string CreateUniqueFile(const std::string& stem, const std::string& mark, const std::string& suffix,
                             const std::function<void(const std::string& name, bool reserved)>& reserve = {});

// Test-only: while `hook` is not empty, CreateUniqueFile calls it on the calling thread,
// inside its held step, with the new file's name: just before the file is made (`made`
// false, the name reserved already) and once it is made (true). An empty function stops it.
void WatchFileCreationForTesting(std::function<void(const std::string& name, bool made)> hook);
