#pragma once
// The C library's entry points that open a file or folder by name (open, openat, fopen,
// opendir, their 64-bit and checked variants), replaced by OpenEntries.cpp: each call is
// passed on to the next definition, found through dlsym(RTLD_NEXT) (the C library's, or a
// sanitizer's interceptor), and shown to the three functions below, which the program
// that links the entries defines: the preload library OpenWatch.cpp (a log and a hold in a
// child process), or OpenRecord.cpp (a record kept in a test's own process, whose
// definitions take precedence over the C library's for the project's static libraries and
// the C++ library alike).
//
// The three are called with errno saved and restored around them, and with a
// thread-local flag set, so that an open they make themselves (a log's) passes straight
// on, unwatched. Written against the C library alone, so that the entries can be built
// into a preload library without the C++ library.

// Whether opens are watched now; called first for every open, so it is to be cheap.
bool OpenWatchActive();

// Before the call opens `path`: the path as the call resolves it, absolute (a relative
// path joined to the working folder, or to the folder of the descriptor an openat call
// names; "." and ".." are left as they are).
void OpenWatchBefore(const char* path);

// After the call: `kind` "r" (read only), "w" (may write) or "d" (a folder), and whether
// the call returned a file (false for a missing name that a run probes).
void OpenWatchAfter(const char* kind, bool opened, const char* path);

// Finds the next definition of every entry point now. Otherwise each is found at its
// first call, which in a child forked from a process of several threads could wait on a
// lock of the dynamic linker that another thread held: a program that forks so calls
// this at its start, while it has one thread.
void ResolveOpenEntries();
