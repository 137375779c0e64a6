// setup.txt: its eight values, where each of them came from, and the
// setups the programs refuse.
//
// The values are read one after the other: separators (bytes 32 and below,
// blank lines among them) are skipped, the next token is the value (its
// first 32 bytes converted for an integer, 64 for a real: run/text_reader.h),
// and the rest of its line is skipped up to and including its line end
// (CR LF, CR alone or LF alone). A value missing at the end of the text
// reads as 0; nothing after the eighth value's line is read. A 16-bit
// setting keeps the low 16 bits of the number read.
//
// One reader, two voices: ReadSetupValues tells for every value the line,
// the column and the token it came from, and for a token that is not a
// number of its form which setting it was; RefusalOf tells which rule a
// setup breaks (the setting, its value, the range allowed). The programs
// make runtime error 106 of a bad token and their Czech line of a refusal
// (ReadSetup, CheckSetup); bpreport words both in the user's language with
// the line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/network_state.h"
#include "run/text_reader.h"

namespace bp {

// The eight settings, in the order of the file.
enum class Setting : std::uint8_t {
  kInputCount,
  kHiddenCount,
  kOutputCount,
  kTolerance,
  kLearningRate,
  kReportInterval,
  kEpochLimit,
  kTrendWindow,
};
inline constexpr int kSettingCount = 8;

enum class SettingForm : std::uint8_t { kInteger16, kInteger32, kReal };

struct SettingInfo {
  const char* name;  // "inputCount"
  SettingForm form;
};

const SettingInfo& InfoOf(Setting setting);

// Where one value came from: its token (the first 32 bytes kept of an
// integer, 64 of a real) or, when the text ended before it (the value is
// 0), no token and the place where the text ended.
struct SettingSource {
  bool present = false;
  TextToken token;
};

struct SetupReading {
  SetupParams setup;  // the values read; 0 from a bad one on
  // The sources of the values read, the bad one's included.
  std::array<SettingSource, kSettingCount> sources{};
  // The first token that is not a number of its form, or out of range:
  // the reading stops at it.
  std::optional<Setting> bad;

  const SettingSource& SourceOf(Setting setting) const { return sources[static_cast<std::size_t>(setting)]; }
};

// Reads the eight values from `text`, which is open. A failure of the file
// itself is the reader's runtime error.
SetupReading ReadSetupValues(TextReader& text);

// The programs' reading of setup.txt (`name` leads to the file; the
// programs read the one of the working directory): a bad token is runtime
// error 106 at setup.txt, raised once `reading` holds it.
void ReadSetup(SetupReading& reading, const std::string& name = kSetupTxt);
SetupParams ReadSetup(const std::string& name = kSetupTxt);

// A setup the programs refuse.
struct SetupRefusal {
  enum class Subject : std::uint8_t {
    kSetting,           // `setting` is `value`, outside least..most
    kInputsAndOutputs,  // inputCount + outputCount is `value` (0), outside least..most
    kNetwork,           // the network's state does not fit in memory
  };
  Subject subject = Subject::kSetting;
  Setting setting = Setting::kInputCount;
  std::int64_t value = 0;
  std::int64_t least = 0, most = 0;
};

// The first rule the setup breaks, for a program whose errorHistory holds
// `historyCapacity` entries: a negative count, inputCount + outputCount of
// 0, a reportInterval of 0 (its low 16 bits), a trendWindow beyond the
// capacity.
std::optional<SetupRefusal> RefusalOf(const SetupParams& setup, int historyCapacity);

// The programs' line for a refusal, code page 852, no line end.
std::string RefusalLine(const SetupRefusal& refusal, const SetupParams& setup);

// A setup the programs refuse before any pattern file is converted; the
// message is their line.
struct SetupRefused {
  std::string message;
};

// Throws SetupRefused when the setup lies outside what the program handles.
void CheckSetup(const SetupParams& setup, LearningRule rule);

}  // namespace bp
