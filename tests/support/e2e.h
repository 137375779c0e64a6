// Running the real programs in scratch folders, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bp::test {

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;  // "" when missing
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  int exitCode = -1;
  std::string output;  // everything the program wrote to standard output
  std::string errors;  // and to standard error
};

// Runs build/<program> in `dir` with `input` as standard input (a pipe),
// standard output through a pipe (so that a file-size limit binds the
// program's files only) and standard error to a file.
// `prefix` is put before the program on the shell command line, e.g.
// "ulimit -f 1;" or "setpriv --reuid=65534 --regid=65534 --clear-groups".
// Writes all of `bytes` to the pipe `fd` of a child; false when the child
// has closed its end first (a program that ends before it reads its
// standard input), without the SIGPIPE that would end the test.
bool WriteToChild(int fd, const std::string& bytes);

RunResult RunProgram(const std::string& program, const ScratchDir& dir, const std::string& input,
                     const std::string& prefix = "");

// The path of build/<program>; for a run as another user (`otherUser`, a
// prefix with setpriv: RunsAsAnotherUser), a copy open to all when the
// build folder is closed to others, so that the run meets the protection
// under test and not its own checkout's.
std::string ProgramPath(const std::string& program, bool otherUser = false);

// Why the programs cannot run emulated as an older processor (qemu-user)
// here, or "" when they can.
std::string WhyNotEmulated();
bool RunsAsAnotherUser(const std::string& prefix);

// As RunProgram, with `arguments` (shell words, already quoted where
// needed) after the program.
RunResult RunProgramWithArguments(const std::string& program, const std::string& arguments, const ScratchDir& dir,
                                  const std::string& input, const std::string& prefix = "");

// The outcome of a command with both of its outputs.
struct ToolResult {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs build/<program> with `arguments` (shell words) in `folder`, with
// `input` on standard input (a pipe) and no locale variables but those of
// `environment` (shell words before the program, e.g. "LANG=cs_CZ.UTF-8",
// which may end in a command such as setpriv). Its own scratch files go to
// a folder of their own, so nothing is written in `folder`.
ToolResult RunTool(const std::string& program, const std::string& arguments, const std::string& folder,
                   const std::string& input = "", const std::string& environment = "");

// The names in the folder, dot files included, sorted.
std::vector<std::string> ListFiles(const ScratchDir& dir);
std::vector<std::string> ListFiles(const std::string& folder);

// The four information lines every run starts with, and the three lines of
// the mode prompt, in code page 852 with their CR LF.
std::string InformationLines();
std::string PromptLines();

// A setup.txt of the given values, one a line, each line ending in `lineEnd`.
std::string SetupText(const std::vector<std::string>& values, const std::string& lineEnd = "\r\n");

// The UTF-8 text in code page 852, for comparing with the programs' bytes.
std::string Cp(const std::string& utf8);

// Six-byte records as bytes, and back.
std::string Records(const std::vector<double>& values);
std::vector<double> ParseRecords(const std::string& bytes);

// The three programs, for tests that hold for each of them.
extern const std::vector<std::string> kPrograms;

bool LearnsSlopes(const std::string& program);

// Records of vahy.dat for the 2-3-1 network: (2+1)*3 + (3+1)*1 weights,
// and in the slope learner 3 + 1 slopes.
std::size_t WeightRecords(const std::string& program);

// The last line of every report on the screen; only the online learner
// writes it without a line end before it.
std::string ClosingMessage(const std::string& program);

// The empty line and the closing line of vysledek.txt.
std::string ClosingLine(int epochs);

bool EndsWith(const std::string& text, const std::string& tail);

// The bytes with CR, LF and TAB as \r, \n and \t and every other byte
// outside printable ASCII as \xNN, for a failure's message.
std::string Visible(const std::string& bytes);

// The parts of a text between the separators; nothing after a last one.
std::vector<std::string> Split(const std::string& text, char separator);

// The progress line of each line of perform.txt:
// epoch "   " training sum "   " test sum "   ".
std::vector<std::string> ProgressLines(const std::string& log);

}  // namespace bp::test
