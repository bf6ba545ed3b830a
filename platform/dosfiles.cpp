// DOS files on the host file system: the same code serves the program and the unit tests.
#include "dosfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/letters.h"

namespace {
char errorText[128] = "";

void noteError(int error) {
    std::snprintf(errorText, sizeof errorText, "%s", std::strerror(error));
}
void noteText(const char* text) {
    std::snprintf(errorText, sizeof errorText, "%s", text);
}

// Appends text to path (which holds used bytes), upper-cased if asked; false when it would not
// fit with its terminating NUL.
bool append(char* path, size_t& used, std::string_view text, bool upper) {
    if (used + text.size() + 1 > static_cast<size_t>(pathCapacity)) return false;
    for (char c : text) path[used++] = upper ? upCase(c) : c;
    path[used] = '\0';
    return true;
}

// Writes all bytes, across short writes and interrupted calls.
bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            noteError(errno);
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// The directory part of a full name ("/" for a file in the root, "." for a bare name), and the
// name after it.
void directoryOf(const char* fullName, char* directory) {
    const char* slash = std::strrchr(fullName, '/');
    if (!slash) {
        std::snprintf(directory, pathCapacity, ".");
    } else if (slash == fullName) {
        std::snprintf(directory, pathCapacity, "/");
    } else {
        std::snprintf(directory, pathCapacity, "%.*s", static_cast<int>(slash - fullName),
                      fullName);
    }
}
const char* namePartOf(const char* fullName) {
    const char* slash = std::strrchr(fullName, '/');
    return slash ? slash + 1 : fullName;
}

int (*flushToDisk)(int fd) = fsync;
bool unnamedAllowed = true;

// A file-size limit must show up as a failed write (EFBIG), not end the show with SIGXFSZ.
void keepRunningPastSizeLimit() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// The file that a write through fullName reaches: fullName itself, or the end of its chain of
// symbolic links (which need not exist yet, as with a plain create through a dangling link).
bool followLinks(const char* fullName, char* target) {
    if (std::snprintf(target, pathCapacity, "%s", fullName) >= pathCapacity) {
        noteError(ENAMETOOLONG);
        return false;
    }
    for (int hops = 0; hops <= 40; ++hops) {  // the kernel's own limit
        struct stat status;
        if (lstat(target, &status) != 0) {
            if (errno == ENOENT) return true;  // a new file
            noteError(errno);
            return false;
        }
        if (!S_ISLNK(status.st_mode)) return true;
        char link[pathCapacity];
        ssize_t length = readlink(target, link, sizeof link - 1);
        if (length < 0) {
            noteError(errno);
            return false;
        }
        link[length] = '\0';
        char next[pathCapacity];
        int used;
        if (link[0] == '/') {
            used = std::snprintf(next, pathCapacity, "%s", link);
        } else {
            char directory[pathCapacity];
            directoryOf(target, directory);
            used = std::snprintf(next, pathCapacity, "%s/%s", directory, link);
        }
        if (used >= pathCapacity) {
            noteError(ENAMETOOLONG);
            return false;
        }
        std::memcpy(target, next, static_cast<size_t>(used) + 1);
    }
    noteError(ELOOP);
    return false;
}

// What a plain create of target would meet. A file that is there must be one the user may
// write (the kernel's own answer, so modes, ownership, ACLs and read-only mounts all count);
// old is then its status, for the new file to keep.
bool mayReplace(const char* target, bool& exists, struct stat& old) {
    exists = false;
    if (lstat(target, &old) != 0) {
        if (errno == ENOENT) return true;
        noteError(errno);
        return false;
    }
    if (S_ISDIR(old.st_mode)) {
        noteError(EISDIR);
        return false;
    }
    if (!S_ISREG(old.st_mode)) {
        noteText("Not a regular file");
        return false;
    }
    if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
        noteError(errno);
        return false;
    }
    exists = true;
    return true;
}

// The name of a replacement's temporary file while it has one: hidden, and telling whose it is
// (.WAVE.VLX.PID.N), so that a leftover of a run that died can be known again.
bool temporaryName(const char* fileName, char* name) {
    static unsigned counter = 0;
    int length = std::snprintf(name, pathCapacity, ".%s.%ld.%u", fileName,
                               static_cast<long>(getpid()), ++counter);
    if (length >= pathCapacity) {
        noteError(ENAMETOOLONG);
        return false;
    }
    return true;
}

// An unnamed file can only be linked in through /proc (or with a privilege); without /proc the
// replacement makes a named temporary file instead.
bool unnamedFilesLinkable() {
    static const bool linkable = access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// Gives the unnamed file fd the name `name` in the directory dirFd.
int linkUnnamed(int fd, int dirFd, const char* name) {
    if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
}

// Root gives the new file the old one's owner and group; anyone else only one of their own
// groups. False when the new file stays the user's, as a plain create's would.
bool keepOwnership(int fd, const struct stat& old) {
    if (old.st_uid == geteuid() && old.st_gid == getegid()) return true;
    return fchown(fd, old.st_uid, old.st_gid) == 0 ||
           fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

struct Replacement {
    int fd = -1;                   // the new file's contents
    int dirFd = -1;                // the directory it goes into
    bool unnamed = false;          // made with O_TMPFILE: nothing on disk has its name yet
    bool replacing = false;        // there is an old file to rename over
    char target[pathCapacity];     // the file written, links followed
    char temporary[pathCapacity];  // the temporary file's name in the directory, when it has one
};
constexpr int replacementCount = 2;
Replacement replacements[replacementCount];

Replacement* replacementOf(int handle) {
    if (handle < 0 || handle >= replacementCount || replacements[handle].fd < 0) return nullptr;
    return &replacements[handle];
}

void release(Replacement& r) {
    if (r.fd >= 0) close(r.fd);
    if (r.dirFd >= 0 && r.temporary[0] != '\0') unlinkat(r.dirFd, r.temporary, 0);
    if (r.dirFd >= 0) close(r.dirFd);
    r.fd = r.dirFd = -1;
    r.temporary[0] = '\0';
}

// The new file, created unnamed where the file system can (O_TMPFILE), named where it cannot.
bool openNewFile(Replacement& r) {
    const char* fileName = namePartOf(r.target);
    r.temporary[0] = '\0';
    // Mode 0666 less the umask, as any new file gets; an old file's own mode is set after.
    if (unnamedAllowed && unnamedFilesLinkable()) {
        r.fd = openat(r.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (r.fd >= 0) {
            r.unnamed = true;
            return true;
        }
        // Not supported here: by the file system, or by a kernel that takes it for a directory.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            noteError(errno);
            return false;
        }
    }
    r.unnamed = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temporaryName(fileName, r.temporary)) return false;
        r.fd = openat(r.dirFd, r.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (r.fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    noteError(errno);
    r.temporary[0] = '\0';
    return false;
}

// The whole file on disk under the target's name: an unnamed file gets a name first (the
// target's own when there is no old file), then the name replaces the old file in one rename.
bool putInPlace(Replacement& r) {
    const char* fileName = namePartOf(r.target);
    if (r.unnamed) {
        if (!r.replacing && linkUnnamed(r.fd, r.dirFd, fileName) == 0) return true;
        if (!r.replacing && errno != EEXIST) {
            noteError(errno);
            return false;
        }
        // An old file (or one made meanwhile): a name of its own, then the rename over it.
        for (int attempt = 0;; ++attempt) {
            if (!temporaryName(fileName, r.temporary)) return false;
            if (linkUnnamed(r.fd, r.dirFd, r.temporary) == 0) break;
            if (errno != EEXIST || attempt == 100) {
                noteError(errno);
                r.temporary[0] = '\0';
                return false;
            }
        }
    }
    if (renameat(r.dirFd, r.temporary, r.dirFd, fileName) != 0) {
        noteError(errno);
        return false;
    }
    r.temporary[0] = '\0';
    return true;
}

// A leftover of a run that died: .NAME.VLX.PID.N or .NAME.VSQ.PID.N, a plain file of ours with
// no other link, of a process that is gone.
bool isLeftover(int dirFd, const char* name) {
    std::string_view n(name);
    if (n.size() < 2 || n[0] != '.') return false;
    size_t counterDot = n.rfind('.');
    if (counterDot == std::string_view::npos || counterDot == 0) return false;
    size_t pidDot = n.rfind('.', counterDot - 1);
    if (pidDot == std::string_view::npos || pidDot < 6) return false;
    auto allDigits = [](std::string_view digits) {
        if (digits.empty() || digits.size() > 9) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        return true;
    };
    std::string_view counter = n.substr(counterDot + 1);
    std::string_view pidText = n.substr(pidDot + 1, counterDot - pidDot - 1);
    std::string_view fileName = n.substr(1, pidDot - 1);  // at least 5 characters: pidDot >= 6
    std::string_view extension = fileName.substr(fileName.size() - 4);
    if (!allDigits(counter) || !allDigits(pidText)) return false;
    if (extension != ".VLX" && extension != ".VSQ") return false;
    long pid = 0;
    for (char c : pidText) pid = pid * 10 + (c - '0');
    if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
        return false;
    struct stat status;
    if (fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

std::vector<uint8_t> fileBuffer;
}  // namespace

bool isPlainFileName(std::string_view name) {
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool expandFileName(std::string_view baseName, std::string_view extension, char* fullName) {
    fullName[0] = '\0';
    if (!isPlainFileName(baseName) || !isPlainFileName(extension)) {
        noteText("Invalid name");
        return false;
    }
    if (!getcwd(fullName, pathCapacity)) {
        noteError(errno);
        fullName[0] = '\0';
        return false;
    }
    size_t used = std::strlen(fullName);
    bool fits = (used > 0 && fullName[used - 1] == '/') || append(fullName, used, "/", false);
    fits =
        fits && append(fullName, used, baseName, true) && append(fullName, used, extension, true);
    if (!fits) {
        noteError(ENAMETOOLONG);
        fullName[0] = '\0';
        return false;
    }
    return true;
}

bool fileExists(const char* fullName) {
    struct stat status;
    return stat(fullName, &status) == 0 && S_ISREG(status.st_mode);
}

bool readWholeFile(const char* fullName, FileBytes& bytes) {
    bytes = {nullptr, 0};
    // Non-blocking, so that a pipe put in a file's place cannot hang the foreground.
    int fd = open(fullName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        noteError(errno);
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        noteError(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode))
            noteError(EISDIR);
        else
            noteText("Not a regular file");
        close(fd);
        return false;
    }
    fileBuffer.resize(largestFileBytes + 1);
    size_t used = 0;
    for (;;) {
        ssize_t got = read(fd, fileBuffer.data() + used, fileBuffer.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            noteError(errno);
            close(fd);
            return false;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
        if (used > largestFileBytes) {
            noteError(EFBIG);
            close(fd);
            return false;
        }
    }
    if (close(fd) != 0 && errno != EINTR) {
        noteError(errno);
        return false;
    }
    bytes = {fileBuffer.data(), used};
    return true;
}

int createReplacement(const char* fullName) {
    keepRunningPastSizeLimit();
    int handle = 0;
    while (handle < replacementCount && replacements[handle].fd >= 0) ++handle;
    if (handle == replacementCount) {
        noteError(EMFILE);
        return -1;
    }
    Replacement& r = replacements[handle];
    struct stat old;
    if (!followLinks(fullName, r.target) || !mayReplace(r.target, r.replacing, old)) return -1;
    char directory[pathCapacity];
    directoryOf(r.target, directory);
    r.dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.dirFd < 0) {
        noteError(errno);
        return -1;
    }
    if (!openNewFile(r)) {
        release(r);
        return -1;
    }
    if (r.replacing) {
        keepOwnership(r.fd, old);
        fchmod(r.fd, old.st_mode & 07777);  // after the owner, whose change may cut set-id bits
    }
    return handle;
}

bool writeReplacement(int handle, const char* bytes, size_t length) {
    Replacement* r = replacementOf(handle);
    if (!r) {
        noteError(EBADF);
        return false;
    }
    return writeAll(r->fd, bytes, length);
}

bool commitReplacement(int handle) {
    Replacement* r = replacementOf(handle);
    if (!r) {
        noteError(EBADF);
        return false;
    }
    // The contents on disk before any name points at them, so that a power loss leaves either
    // the old file or the whole new one.
    if (flushToDisk(r->fd) != 0) {
        noteError(errno);
        release(*r);
        return false;
    }
    if (!putInPlace(*r)) {
        release(*r);
        return false;
    }
    int closed = close(r->fd);
    r->fd = -1;
    if (closed != 0 && errno != EINTR) {
        noteError(errno);
        release(*r);
        return false;
    }
    // The rename is durable only once the directory is on disk too. File systems that cannot
    // flush a directory say EINVAL; nothing more can be done there.
    bool flushed = flushToDisk(r->dirFd) == 0 || errno == EINVAL;
    if (!flushed) noteError(errno);
    release(*r);
    return flushed;
}

void abandonReplacement(int handle) {
    Replacement* r = replacementOf(handle);
    if (r) release(*r);
}

bool replaceFile(const char* fullName, const char* bytes, size_t length) {
    int handle = createReplacement(fullName);
    if (handle < 0) return false;
    if (!writeReplacement(handle, bytes, length)) {
        abandonReplacement(handle);
        return false;
    }
    return commitReplacement(handle);
}

const char* fileErrorText() {
    return errorText;
}

int removeLeftoverReplacements(const char* directory) {
    int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* listing = fdopendir(dup(dirFd));
    if (!listing) {
        close(dirFd);
        return 0;
    }
    int removed = 0;
    while (dirent* entry = readdir(listing))
        if (isLeftover(dirFd, entry->d_name) && unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    closedir(listing);
    close(dirFd);
    return removed;
}

void allowUnnamedFiles(bool allowed) {
    unnamedAllowed = allowed;
}

void setFlushToDisk(int (*flush)(int fd)) {
    flushToDisk = flush ? flush : fsync;
}
