// The files of bpimport: reading a whole text, and writing the files of a
// folder so that none of them is left half written.
//
// Every call goes through the file layer (common/file_io.h), each with
// the place of the trainers' file it stands nearest to: the CSV files
// and data.txt as data.txt, the test part as datatest.txt, setup.txt and
// scaling.txt as setup.txt.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "report/language.h"

namespace bp::import {

using report::Language;

// One line of UTF-8 text for standard error, without the program's name.
struct ImportError {
  std::string message;
};

// The whole file; a file that is missing, a folder or unreadable is an
// ImportError naming it.
std::string ReadTextFile(const std::string& path, Where where, Language language);

// Whether something (a file, a folder, a link) has that name.
bool Exists(const std::string& path);

// Writes each file under a temporary name in its folder (with the mode a
// new file gets, 0666 less the umask), then renames them all into place.
// A failure while writing (a full disk, a folder that may not be written)
// removes the temporary files and leaves every file as it was; only a
// failing rename, after all are written, leaves the files before it
// replaced.
struct FileToWrite {
  std::string path;
  std::string bytes;
  Where where;
};
void WriteFiles(const std::vector<FileToWrite>& files, Language language);

}  // namespace bp::import
