// Text sinks: the text files the system writes and the console. Items are
// appended in the forms of text_form.h; each sink decides when the bytes
// are passed on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/text_form.h"

namespace bp {

class TextSink {
 public:
  virtual ~TextSink() = default;

  void WriteString(std::string_view text, int width = 0) {
    AppendString(pending_, text, width);
    Written();
  }
  void WriteChar(char c, int width = 0) {
    AppendChar(pending_, c, width);
    Written();
  }
  void WriteInteger(std::int32_t value, int width = 0) {
    AppendInteger(pending_, value, width);
    Written();
  }
  void WriteReal(double value, int width, int decimals) {
    AppendReal(pending_, value, width, decimals);
    Written();
  }
  void EndLine() { WriteString(kLineEnd); }

 protected:
  // Called after every item; `pending_` holds what is not yet passed on.
  virtual void Written() = 0;
  std::string pending_;
};

// A text file created anew and written sequentially. Bytes are passed to
// the file in blocks of a fixed size (4 KiB, or as given): after the item
// that makes them a block or more; a failed run still leaves in the file
// everything written to it (the destructor passes on what is pending).
class TextFile final : public TextSink {
 public:
  TextFile(std::string name, Where where, std::size_t block = 4096)
      : name_(std::move(name)), where_(where), block_(block) {}
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() override;

  // The buffer of the file, allocated with the state of the run; false when
  // the memory cannot be had.
  bool AllocateBuffer() noexcept;

  // Creates the file, or empties an existing one; 5 when refused.
  void Create();
  void Close();

  // Items already in their text forms, one after the other, as the Write
  // calls of the items would write them: the same blocks passed on after
  // the same items. For texts of items each followed by a TAB or a line
  // end (reals and TABs, as the report's rows): an item ends at a TAB and
  // after it, at a line end and after it, and at the end of `text`.
  void WriteItems(const char* text, std::size_t n);
  // Bytes left before the next block is passed on.
  std::size_t Room() const { return block_ - pending_.size(); }

 private:
  void Written() override;
  void Flush();

  std::string name_;
  Where where_;
  std::size_t block_;
  int fd_ = -1;
  std::uint64_t file_bytes_ = 0;  // bytes that reached the file
};

}  // namespace bp
