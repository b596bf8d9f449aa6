/*
 * Reads and writes files on a POSIX system, first expanding a leading tilde to the home folder
 * given at construction. Whole-file writes go through one helper that makes parent folders,
 * retries interrupted writes and can sync. replaceFile writes a synced sibling with a .new suffix,
 * renames it over the target, then syncs the folder. Failures come back as false, an empty
 * optional or an error message, and std::filesystem calls take an error_code, so they report
 * errors rather than throw them.
 */
#include "zarn/platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform {

namespace fs = std::filesystem;

// Trailing slashes are dropped, but a lone "/" is kept. For example, "/home/u//" becomes
// "/home/u", so "~/a" later expands to "/home/u/a".
PosixFileSystem::PosixFileSystem(std::string home) : home_(std::move(home)) {
    while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
}

// Only "~" and paths starting with "~/" expand. "~user/x" and "a/~/b" come back unchanged.
std::string PosixFileSystem::expandTilde(const std::string& path) {
    if (path == "~")
        return home_;
    if (path.rfind("~/", 0) == 0)
        return home_ + path.substr(1);
    return path;
}

// stat follows symbolic links, so a link to a missing target reads as absent.
bool PosixFileSystem::fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(expandTilde(path).c_str(), &st) == 0;
}

// Built from createFile and moveItem. moveItem returns an error message on failure, and in that
// case the .new file is removed and false is returned.
bool FileSystem::replaceFile(const std::string& path, const std::string& contents) {
    std::string next = path + ".new";
    if (!createFile(next, contents))
        return false;
    if (moveItem(next, path)) {
        removeItem(next);
        return false;
    }
    return true;
}

namespace {
// Writes `contents` into a new or truncated file, synced first when `sync`.
bool writeWhole(const std::string& p, const std::string& contents, bool sync) {
    // Errors from creating the folders are ignored here; the open below fails if the folder is
    // still missing.
    std::error_code ec;
    fs::path parent = fs::path(p).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    // O_TRUNC empties an existing file first, so a failed write leaves it short or empty. Mode
    // 0644 applies only to a newly created file.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t off = 0;
    while (off < contents.size()) {
        // write may write less than asked, so the loop resumes at off. On EINTR it retries the
        // same chunk.
        ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        off += static_cast<size_t>(n);
    }
    // close is attempted even when fsync fails, and either failure makes the result false.
    bool synced = !sync || ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}
}  // namespace

bool PosixFileSystem::createFile(const std::string& path, const std::string& contents) {
    return writeWhole(expandTilde(path), contents, false);
}

// Writes to p + ".new" and syncs it, then rename replaces p in one step, so a reader sees either
// the old or the new contents. On any failure the .new file is unlinked.
bool PosixFileSystem::replaceFile(const std::string& path, const std::string& contents) {
    std::string p = expandTilde(path);
    std::string next = p + ".new";
    if (!writeWhole(next, contents, true) || ::rename(next.c_str(), p.c_str()) != 0) {
        ::unlink(next.c_str());
        return false;
    }
    // The rename is durable once the folder's entry is.
    std::string parent = fs::path(p).parent_path().string();
    // An empty parent means a bare file name in the working folder, hence ".". If this open or the
    // fsync fails the result is false, although p already holds the new contents.
    int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

bool PosixFileSystem::appendToFile(const std::string& path, const std::string& data) {
    // Without O_CREAT, appending to a missing file fails instead of creating it. O_APPEND puts
    // each write at the current end of the file.
    int fd = ::open(expandTilde(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t off = 0;
    bool ok = true;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

// Reads at most maxBytes in chunks of up to 65536 bytes, and a longer file comes back truncated
// without notice. With maxBytes 100000 it reads 65536, then 34464. Only a stream error (bad), not
// end of file, gives nullopt.
std::optional<std::string> PosixFileSystem::readFile(const std::string& path, size_t maxBytes) {
    std::ifstream in(expandTilde(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string out;
    char buf[65536];
    while (in && out.size() < maxBytes) {
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, maxBytes - out.size())));
        out.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return out;
}

std::optional<uint64_t> PosixFileSystem::fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(expandTilde(path).c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// lstat does not follow links, so a symbolic link to a regular file returns false.
bool PosixFileSystem::isRegularFile(const std::string& path) {
    struct stat st {};
    if (::lstat(expandTilde(path).c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode);
}

// remove_all returns how many items it removed. Zero with no error means nothing was there,
// reported as a not-found message; nullopt means success.
std::optional<std::string> PosixFileSystem::removeItem(const std::string& path) {
    std::error_code ec;
    if (fs::remove_all(expandTilde(path), ec) == 0 || ec) {
        if (ec)
            return ec.message();
        return std::string("No such file or directory");
    }
    return std::nullopt;
}

// Returns the errno text on failure and nullopt on success. rename replaces an existing file at
// the destination.
std::optional<std::string> PosixFileSystem::moveItem(const std::string& from, const std::string& to) {
    if (::rename(expandTilde(from).c_str(), expandTilde(to).c_str()) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

bool PosixFileSystem::createDirectory(const std::string& path, bool withIntermediateDirectories) {
    std::string p = expandTilde(path);
    std::error_code ec;
    if (withIntermediateDirectories)
        fs::create_directories(p, ec);
    else
        fs::create_directory(p, ec);
    // Success is judged by the path being a directory afterwards, so an already existing directory
    // also gives true.
    return !ec && fs::is_directory(p, ec);
}

std::vector<std::string> PosixFileSystem::contentsOfDirectory(const std::string& path) {
    std::vector<std::string> out;
    std::error_code ec;
    // Stops at the first error and returns the names gathered so far. It returns bare names
    // without the folder path, in no set order.
    for (auto it = fs::directory_iterator(expandTilde(path), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        out.push_back(it->path().filename().string());
    return out;
}

// Linux has no per-file data protection: switching it off always succeeds.
bool PosixFileSystem::setProtectionNone(const std::string& path) {
    // Reports only whether the path exists.
    return fileExists(path);
}

}  // namespace zarn::platform
