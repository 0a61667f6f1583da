// Shared by the fuzz targets: a folder of their own, the dialogue driven from strings, and checks
// that abort (so the fuzzer reports) when a promise is broken.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "console.h"
#include "csv.h"
#include "inventory.h"
#include "screens.h"

namespace fuzzing {

// A fresh folder of the fuzzer's own, in memory where there is one so that syncing costs little,
// removed at the end.
inline const std::string& scratchdir() {
    static const std::string made = [] {
        std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/clothing-fuzz-XXXXXX";
        if (!mkdtemp(dir.data())) std::abort();
        return dir;
    }();
    static const bool cleaned = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }) == 0;
    (void)cleaned;
    return made;
}

// A file of that folder.
inline std::string inscratch(const char* name) { return scratchdir() + "/" + name; }

inline void check(bool ok, const char* promise) {
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

inline void putfile(const std::string& path, const void* bytes, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0 && ::write(fd, bytes, size) == static_cast<ssize_t>(size) && ::close(fd) == 0, "fixture written");
}

inline off_t filesize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The bytes as a CSV reader's input.
inline csv::reader::source frombytes(std::string bytes) {
    return [bytes = std::move(bytes), at = size_t{0}](char* buf, size_t n, size_t& got) mutable {
        got = std::min(n, bytes.size() - at);
        std::memcpy(buf, bytes.data() + at, got);
        at += got;
        return true;
    };
}

// Runs the whole dialogue from the main menu on typed, on the inventory in the folder; returns the
// exit status.
inline int dialogue(const std::string& typed) {
    inventory stock(inscratch("CLOTH.dat"));
    std::istringstream in(typed);
    std::ostringstream out;
    console::use(in, out);
    int status = menuloop(stock);
    console::usestandard();
    check(filesize(inscratch("NEWCLOTH.dat")) < 0, "no NEWCLOTH.dat is left behind");
    check(filesize(inscratch("CLOTH.dat-journal")) < 0, "no journal is left behind");
    return status;
}

}  // namespace fuzzing
