// DOS files, rebuilt: name expansion, the existence test, whole-file reading, safe replacement.
//
// Pattern and program files live in the current directory. Only the file name is upper-cased
// (WAVE.VLX); the directory keeps its case. A name holding a slash or a NUL is not a plain file
// name and never reaches the file system.
//
// A file is never overwritten in place. A replacement first meets what a plain create would: a
// file the user may not write, a directory or a device in the name's place is refused, and a
// symbolic link is followed to the file it names (which is replaced there; the link stays). The
// new contents go to an unnamed file in that file's directory (O_TMPFILE), flushed to disk, then
// given a name and renamed over the old file, and the directory flushed: a save that fails or is
// cut short, even by kill -9, leaves the old file whole and nothing beside it. Where the file
// system makes no unnamed files (or /proc is missing, through which they get their name), a named
// temporary file .NAME.EXT.PID.N is used instead, which only a death in the middle of a save
// leaves behind; removeLeftoverReplacements takes such leftovers away at the next start.
//
// Every operation that can fail returns false and leaves the reason in fileErrorText(), worded
// as the C library words it ("Permission denied").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int pathCapacity = 4096;  // a full file name, its terminating NUL included

// A name without "/" or NUL: one that names a file of the current directory.
bool isPlainFileName(std::string_view name);

// The full path of baseName followed by extension in the current directory, as a NUL-terminated
// string in fullName (pathCapacity bytes). False for a name that is not plain, a current
// directory that cannot be named, or a path too long.
bool expandFileName(std::string_view baseName, std::string_view extension, char* fullName);

// The directory search for one name: an ordinary file (read-only ones too), not a directory.
bool fileExists(const char* fullName);

// The whole file's bytes. They stay valid until the next readWholeFile.
struct FileBytes {
    const uint8_t* data;
    size_t length;
};
constexpr size_t largestFileBytes = 1 << 20;  // larger files are refused: no show needs them
bool readWholeFile(const char* fullName, FileBytes& bytes);

// Replacement in steps, so that a file can be created before what it will hold is known.
// At most two replacements are open at once (a program file and one pattern file).
int createReplacement(const char* fullName);  // a handle, or -1: refused as a create would be
bool writeReplacement(int handle, const char* bytes, size_t length);
bool commitReplacement(int handle);   // flush, name and rename over the old, flush the directory
void abandonReplacement(int handle);  // the temporary file goes; the old file stays as it was

// The whole replacement in one call.
bool replaceFile(const char* fullName, const char* bytes, size_t length);

const char* fileErrorText();

// Removes from directory the temporary files that replacements of earlier runs left when they
// died in the middle: hidden names .NAME.VLX.PID.N or .NAME.VSQ.PID.N, plain files of this user
// with no other link, of a process that no longer runs. Returns how many.
int removeLeftoverReplacements(const char* directory);

// Whether replacements make unnamed files where they can (true, the default); false takes the
// named way everywhere, as on a file system without them, so that tests can walk it.
void allowUnnamedFiles(bool allowed);

// Every flush to disk (of a new file, then of its directory) goes through flush, fsync unless a
// test counts them; nullptr puts fsync back.
void setFlushToDisk(int (*flush)(int fd));
