// DOS files on the host file system: the same code serves the program and the unit tests.
#include "dosfiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
char errorText[128] = "";

void noteError(int error) {
    std::snprintf(errorText, sizeof errorText, "%s", std::strerror(error));
}
void noteText(const char* text) {
    std::snprintf(errorText, sizeof errorText, "%s", text);
}

char upperCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Appends text to path (which holds used bytes), upper-cased if asked; false when it would not
// fit with its terminating NUL.
bool append(char* path, size_t& used, std::string_view text, bool upper) {
    if (used + text.size() + 1 > static_cast<size_t>(pathCapacity)) return false;
    for (char c : text) path[used++] = upper ? upperCase(c) : c;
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

// The directory part of a full name ("/" for a file in the root).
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

// A rename is durable only once the directory holding it is on disk too. File systems that
// cannot flush a directory say EINVAL; nothing more can be done there.
bool flushDirectoryOf(const char* fullName) {
    char directory[pathCapacity];
    directoryOf(fullName, directory);
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        noteError(errno);
        return false;
    }
    bool flushed = fsync(fd) == 0 || errno == EINVAL;
    if (!flushed) noteError(errno);
    close(fd);
    return flushed;
}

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

struct Replacement {
    int fd = -1;
    char target[pathCapacity];
    char temporary[pathCapacity];
};
constexpr int replacementCount = 2;
Replacement replacements[replacementCount];
unsigned temporaryCounter = 0;

Replacement* replacementOf(int handle) {
    if (handle < 0 || handle >= replacementCount || replacements[handle].fd < 0) return nullptr;
    return &replacements[handle];
}

void release(Replacement& r, bool removeTemporary) {
    if (r.fd >= 0) close(r.fd);
    r.fd = -1;
    if (removeTemporary) unlink(r.temporary);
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
    if (std::snprintf(r.target, pathCapacity, "%s", fullName) >= pathCapacity) {
        noteError(ENAMETOOLONG);
        return -1;
    }
    // Beside the old file, so that the rename stays within one file system; hidden, so that a
    // save cut short by a power loss does not leave a stray pattern in the listing.
    char directory[pathCapacity];
    directoryOf(fullName, directory);
    const char* slash = std::strrchr(fullName, '/');
    const char* fileName = slash ? slash + 1 : fullName;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int length = std::snprintf(r.temporary, pathCapacity, "%s/.%s.%ld.%u", directory, fileName,
                                   static_cast<long>(getpid()), ++temporaryCounter);
        if (length >= pathCapacity) {
            noteError(ENAMETOOLONG);
            return -1;
        }
        // Mode 0666 less the umask, as any new file gets; an existing file keeps its own below.
        r.fd = open(r.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (r.fd >= 0 || errno != EEXIST) break;
    }
    if (r.fd < 0) {
        noteError(errno);
        return -1;
    }
    struct stat old;
    if (stat(fullName, &old) == 0 && S_ISREG(old.st_mode)) fchmod(r.fd, old.st_mode & 07777);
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
    if (fsync(r->fd) != 0) {
        noteError(errno);
        release(*r, true);
        return false;
    }
    int closed = close(r->fd);
    r->fd = -1;
    if (closed != 0 && errno != EINTR) {
        noteError(errno);
        unlink(r->temporary);
        return false;
    }
    if (rename(r->temporary, r->target) != 0) {
        noteError(errno);
        unlink(r->temporary);
        return false;
    }
    return flushDirectoryOf(r->target);
}

void abandonReplacement(int handle) {
    Replacement* r = replacementOf(handle);
    if (r) release(*r, true);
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
