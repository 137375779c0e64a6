// Buffered writing of bpreport's output to a file descriptor; a failure
// is a ReportError naming the output.
#pragma once

#include <string>
#include <string_view>

#include "report/run_files.h"

namespace bp::report {

class Output {
 public:
  Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kBlock) Flush();
  }
  // Passes on everything written so far.
  void Flush();

 private:
  static constexpr std::size_t kBlock = 65536;
  int fd_;
  std::string name_;
  std::string pending_;
};

// A value in text: the shortest decimal that reads back as the same
// double, or with `decimals` decimals when it is 0 or more.
void AppendValue(std::string& out, double value, int decimals);

}  // namespace bp::report
