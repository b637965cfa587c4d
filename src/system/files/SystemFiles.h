// The file-system services the path utilities and the sound device stand on: short
// paths and the system's directories, with the buffer-and-count contract the callers
// were written against.
#pragma once

#include <string>

namespace zet::files {

// Copies the short form of `longPath` into `buffer` (which is resized to `bufferSize`
// characters, NUL-filled) and returns the number of characters copied, not counting the
// terminating NUL. When the short form does not fit in bufferSize characters including
// its NUL, nothing is copied and the size needed (counting the NUL) is returned. A path
// that does not exist has no short form: 0.
//
// POSIX file systems have no 8.3 names, so the short form of an existing path is the
// path itself.
unsigned GetShortPathName(const std::string& longPath, std::string& buffer, unsigned bufferSize);

// The temporary directory with a trailing "/": $TMPDIR when it names a directory, else
// "/tmp/". Same count rules as GetShortPathName.
unsigned GetTempPath(unsigned bufferSize, std::string& buffer);

// There is no Windows directory on POSIX. The nearest meanings, used where a caller asks:
// the "Windows directory" is the user's home directory ($HOME, else "/"), where a user's own
// files live; the "system directory" is "/usr/lib", where shared system libraries live.
// Neither has a trailing separator (as on the original system). Same count rules.
unsigned GetWindowsDirectory(std::string& buffer, unsigned bufferSize);
unsigned GetSystemDirectory(std::string& buffer, unsigned bufferSize);

}  // namespace zet::files
