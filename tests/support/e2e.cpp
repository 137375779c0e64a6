/*
 * Runs the built programs in temporary folders and supplies the exact bytes that tests expect from
 * them. A run passes through the shell, which leaves the output, the error output and the exit
 * code in files; these are read back into a result and then removed. Expected texts are kept in
 * UTF-8 and converted to code page 852, because the comparison is byte for byte. Weight files are
 * built and parsed as 6-byte real records. A run meant for another user may start a copy of the
 * program when the build folder is closed to that user.
 */
#include "support/e2e.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/cp852.h"
#include "common/real6.h"

namespace bp::test {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/bp-test-XXXXXX";
  // mkdtemp replaces the X's inside `pattern` itself, so afterwards the string holds the real
  // folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0777);  // an unprivileged user may work here too
}

ScratchDir::~ScratchDir() {
  // Permissions are given back first, since rm cannot empty a folder that a test has made
  // unwritable. A failed cleanup is ignored and does not fail the test.
  const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as "", just like an empty one; Exists tells the two apart.
std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchDir::Exists(const std::string& name) const { return ::access(File(name).c_str(), F_OK) == 0; }

// With SIGPIPE ignored, a child that has stopped reading makes write fail with EPIPE instead of
// killing the test process. The disposition belongs to the whole process, so the previous one is
// put back before returning.
bool WriteToChild(int fd, const std::string& bytes) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &before);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that arrived before any byte was written is no failure; the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::sigaction(SIGPIPE, &before, nullptr);
  // False when the child took only part of the bytes; empty input gives true without a write.
  return done == bytes.size();
}

namespace {

// Whether other users may reach and run `path`: every folder on the way
// searchable by all, the file executable by all.
bool OpenToAll(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  // Cuts one name at a time: for "/a/b/prog" it checks "/a/b" and "/a", then stops at the empty
  // string, so the root is not checked.
  for (std::string at = path; at.find('/') != std::string::npos;) {
    at.erase(at.rfind('/'));
    if (at.empty()) break;
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// Copies of the programs in a folder open to all, for a checkout in a
// folder closed to others (mktemp -d makes them so); gone at exit.
class OpenCopies {
 public:
  ~OpenCopies() {
    // The error_code overload is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // The lock covers making the folder as well as copying, so two threads cannot both do either.
  // Whenever the folder or the copy cannot be made, the built path is returned instead.
  std::string Of(const std::string& built, const std::string& program) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (folder_.empty()) {
      std::string pattern = "/tmp/bp-programs-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) return built;
      ::chmod(pattern.c_str(), 0755);
      // Set only after mkdtemp has succeeded, so a failed attempt is tried again on the next call.
      // mkdtemp creates the folder for its owner alone, hence the chmod before this.
      folder_ = pattern;
    }
    const std::string copy = folder_ + "/" + program;
    std::error_code failed;
    // Each program is copied once; later calls leave `failed` clear and get the same copy.
    if (!std::filesystem::exists(copy)) {
      std::filesystem::copy_file(built, copy, failed);
      ::chmod(copy.c_str(), 0755);
    }
    return failed ? built : copy;
  }

 private:
  std::mutex mutex_;
  std::string folder_;
};

}  // namespace

// Goes by the text of the command prefix: setpriv is taken as the sign of a change of user.
bool RunsAsAnotherUser(const std::string& prefix) { return prefix.find("setpriv") != std::string::npos; }

std::string ProgramPath(const std::string& program, bool otherUser) {
  const std::string built = std::string(BP_PROGRAM_DIR) + "/" + program;
  if (!otherUser || OpenToAll(built)) return built;
  // Static, so one set of copies serves the whole test process and is deleted at exit.
  static OpenCopies copies;
  return copies.Of(built, program);
}

// An empty result means that emulated runs are possible; otherwise it is the reason to show.
std::string WhyNotEmulated() {
#if defined(BP_SANITIZED)
  return "the sanitizers' shadow memory does not run under qemu-user";
#else
  if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0) return "qemu-x86_64 is not installed";
  return "";
#endif
}

RunResult RunProgram(const std::string& program, const ScratchDir& dir, const std::string& input,
                     const std::string& prefix) {
  return RunProgramWithArguments(program, "", dir, input, prefix);
}

// The exit code is saved to .rc inside the parentheses, because the status of the whole pipeline
// is that of cat. `prefix` stands right before the quoted program path, so a prefix ending in sh
// -c '...' receives the path as $0.
RunResult RunProgramWithArguments(const std::string& program, const std::string& arguments, const ScratchDir& dir,
                                  const std::string& input, const std::string& prefix) {
  dir.Write(".stdin", input);
  // Standard error goes to a folder of its own: `dir` may be full.
  const ScratchDir errors;
  // Standard output goes through a pipe, so that a file-size limit in
  // `prefix` binds the program's files only.
  const std::string command = "cd '" + dir.path() + "' && ( " + prefix + " '" +
                              ProgramPath(program, RunsAsAnotherUser(prefix)) + "' " +
                              arguments + " < .stdin 2>'" + errors.File("stderr") +
                              "'; echo $? > .rc ) | cat > .stdout";
  // This status says nothing about the program, whose own code is read from .rc below.
  if (std::system(command.c_str()) != 0) {
  }
  RunResult result;
  result.exitCode = std::atoi(dir.Read(".rc").c_str());
  result.output = dir.Read(".stdout");
  result.errors = errors.Read("stderr");
  // Removed so that ListFiles, which does list dot files, shows none of the harness's own.
  for (const char* scratch : {".stdin", ".stdout", ".rc"}) ::unlink(dir.File(scratch).c_str());
  return result;
}

// The locale variables are cleared first, so only what `environment` sets can choose the language.
// The redirected streams live in a separate folder, which leaves `folder` free of helper files.
ToolResult RunTool(const std::string& program, const std::string& arguments, const std::string& folder,
                   const std::string& input, const std::string& environment) {
  ScratchDir scratch;
  scratch.Write("stdin", input);
  const std::string command = "cd '" + folder + "' && env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANG -u LANGUAGE " +
                              environment + " '" + ProgramPath(program, RunsAsAnotherUser(environment)) + "' " +
                              arguments + " < '" +
                              scratch.File("stdin") + "' > '" + scratch.File("stdout") + "' 2> '" +
                              scratch.File("stderr") + "'; echo $? > '" + scratch.File("rc") + "'";
  if (std::system(command.c_str()) != 0) {
  }
  ToolResult result;
  result.exitCode = std::atoi(scratch.Read("rc").c_str());
  result.output = scratch.Read("stdout");
  result.errors = scratch.Read("stderr");
  return result;
}

std::vector<std::string> ListFiles(const ScratchDir& dir) { return ListFiles(dir.path()); }

// A folder that cannot be opened gives an empty list. Names are sorted because readdir promises no
// order and tests compare against fixed lists.
std::vector<std::string> ListFiles(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string InformationLines() {
  return Cp852("Program \"Mirtalun\"\r\n"
               "Nastavení musí být v souboru \"setup.txt\".\r\n"
               "Trénovací data musí být v souboru \"data.txt\".\r\n"
               "Testovací data musí být v souboru \"datatest.txt\".\r\n");
}

std::string PromptLines() {
  return Cp852("Začínáte-li učit, stiskněte klávesu \"N\".\r\n"
               "Pokračujete-li v učení, stiskněte klávesu \"P\".\r\n"
               "Zadáte-li cokoli jiného, síť zpracuje data bez učení.\r\n");
}

// The last value gets a line end too. A value may carry its remark, as in "1 interval", and a
// short list leaves the remaining settings missing.
std::string SetupText(const std::vector<std::string>& values, const std::string& lineEnd) {
  std::string text;
  for (const std::string& value : values) text += value + lineEnd;
  return text;
}

std::string Cp(const std::string& utf8) { return Cp852(utf8); }

// Each value takes 6 bytes, so 13 weights make 78 bytes.
std::string Records(const std::vector<double>& values) {
  std::string bytes;
  for (double v : values) {
    const Real6Bytes r = EncodeReal6(v, {Where::kArithmetic, What::kEncodeReal});
    bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return bytes;
}

std::vector<double> ParseRecords(const std::string& bytes) {
  std::vector<double> values;
  // Bytes after the last whole record are dropped: 80 bytes give 13 values.
  for (std::size_t r = 0; r + 6 <= bytes.size(); r += 6)
    values.push_back(DecodeReal6(reinterpret_cast<const std::uint8_t*>(bytes.data() + r)));
  return values;
}

const std::vector<std::string> kPrograms = {"bpslope", "bpbatch", "bponline"};

bool LearnsSlopes(const std::string& program) { return program == "bpslope"; }

// Holds for the 2-3-1 network only: (2 + 1) * 3 + (3 + 1) * 1 = 13 weights, and 3 + 1 slopes more
// make 17.
std::size_t WeightRecords(const std::string& program) { return LearnsSlopes(program) ? 17 : 13; }

std::string ClosingMessage(const std::string& program) {
  // Two of the programs end the progress row with CR LF before the message; bponline does not.
  return (program == "bponline" ? "" : "\r\n") + Cp("Výsledek je v souboru \"vysledek.txt\".") + "\r\n";
}

std::string ClosingLine(int epochs) { return Cp("\r\nVáhy byly změněny " + std::to_string(epochs) + " krát.\r\n"); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  // getline yields no empty part after a final separator: "a,b," gives two parts, "a,,b" three,
  // and empty text none.
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test must come first, since the unsigned subtraction would wrap for a text shorter
  // than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The third line "0.500 TAB 0.400 TAB" becomes "3   0.500   0.400   ". The number is the line's
// position in the log, so it equals the epoch only when every epoch is logged.
std::vector<std::string> ProgressLines(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < log.size();) {
    const std::size_t end = log.find("\r\n", begin);
    // Without a final CR LF `end` is npos, and substr cuts the oversized count down to the rest of
    // the text.
    const std::string line = log.substr(begin, end - begin);
    const std::size_t tab = line.find('\t');
    std::string test = line.substr(tab + 1);
    if (!test.empty() && test.back() == '\t') test.pop_back();  // the fixed-slope learners end with a TAB
    lines.push_back(std::to_string(lines.size() + 1) + "   " + line.substr(0, tab) + "   " + test + "   ");
    begin = end == std::string::npos ? log.size() : end + 2;
  }
  return lines;
}

std::string Visible(const std::string& bytes) {
  std::string out;
  // Unsigned, so that a byte such as 0x82 prints as \x82 and not as a sign-extended negative
  // number.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace bp::test
