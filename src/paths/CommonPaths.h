// Path utilities: splitting a path text into directory, file name and extension (on the
// text alone, "\" and "/" both separate), plus the short-path and system-directory
// queries. The player itself uses getFileExt, getFileDir and getFileName.
#pragma once

#include <string>
#include <string_view>

#include "Module1.h"

namespace CommonPaths {

std::string getFileExt(std::string_view path);      // after the last '.' of the last element
std::string getFileDir(std::string_view path);      // up to and including the last separator
std::string getFileName(std::string_view path);     // after the last separator
std::string getFileDirNoSep(std::string_view path); // before the last separator

Module1::Flag fileExists(const std::string& path);  // can be opened for reading
void changeToDir(const std::string& path);          // current directory := path
std::string getShortPath(const std::string& path);  // empty when the path does not exist
Module1::Flag isShortPath(const std::string& path);
std::string getTempDir();                           // with its trailing "/"
std::string getWindowsDir();                        // the user's home directory + "/"
std::string getSystemDir();                         // "/usr/lib/"

}  // namespace CommonPaths
