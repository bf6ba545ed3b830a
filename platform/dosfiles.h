// DOS files, rebuilt: name expansion, the existence test, whole-file reading, safe replacement.
//
// Pattern and program files live in the current directory. Only the file name is upper-cased
// (WAVE.VLX); the directory keeps its case. A name holding a slash or a NUL is not a plain file
// name and never reaches the file system. A file is never overwritten in place: its new
// contents go to a temporary file beside it, which is flushed and then renamed over the old one,
// so a failed or interrupted save leaves the old file whole.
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
int createReplacement(const char* fullName);  // a handle, or -1
bool writeReplacement(int handle, const char* bytes, size_t length);
bool commitReplacement(int handle);   // flush, rename over the old file, flush the directory
void abandonReplacement(int handle);  // the temporary file goes; the old file stays as it was

// The whole replacement in one call.
bool replaceFile(const char* fullName, const char* bytes, size_t length);

const char* fileErrorText();
