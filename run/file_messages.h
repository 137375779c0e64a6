// What went wrong with a file of a run, where, and what was expected: one
// line for people, from one table of messages in English and Czech, for
// the three programs and for bpreport alike.
//
// The programs write such a line on standard error before the runtime-error
// line of a failure a file caused (and before a refused setup's line): the
// file; for a text the line, the column and the token as read; what was
// expected; and the runtime error it leads to, e.g.
//   data.txt:6:9: "1,5" is not a number: a real is digits with an optional full stop (runtime error 106)
//   vahy.dat: 27 records; this network needs 35 (runtime error 100)
// bpreport words its errors and the warnings of --check with the same table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/language.h"
#include "common/network_state.h"
#include "run/setup_file.h"
#include "run/text_reader.h"

namespace bp {

// Every message of the table. Its fields (FileProblem) fill it in.
enum class Problem : std::uint8_t {
  // opening
  kSetupNotFound,
  kDataNotFound,
  kTestNotFound,
  kValidationNotFound,
  kWeightsNotFound,
  kNotFound,              // a folder on the way is missing
  kNotReadable,           // permission denied for reading
  kWriteProtected,        // an existing file that may not be written
  kFolderWriteProtected,  // a file to make in a folder that may not be written
  kFolder,                // a folder where a file should be
  kNotOpened,             // any other refusal: `systemError`
  kNotRegular,            // bpreport reads regular files only
  // reading
  kReadFailed,
  kNotClosedAfterReading,
  kPatternCutShort,       // `count` of `total` values; the token begins the pattern
  kWeightsTooShort,       // `count` records, `total` needed
  kWeightsWithoutSlopes,  // bpslope and a file of the others: `count` records, `total` needed
  kRecordsShortened,      // a record file cut short while the run read it
  // writing
  kDiskFull,       // after `count` bytes
  kFileSizeLimit,  // after `count` bytes
  kNoRoom,         // no room for the file at all
  kWriteFailed,
  kNotWrittenToTheEnd,  // flushing or closing failed
  kNotPutInPlace,       // the new vahy.dat could not take the old one's place
  // numbers: the token, for setup.txt the setting (`subject`)
  kNotAReal,
  kNotARealSetting,
  kNotAnInteger,
  kCommaSeparated,
  kByteOrderMark,
  kWords,        // a header or a remark in a pattern text
  kRemarkAlone,  // setup.txt: a line of a remark where a value should be
  kExponentRange,
  kScaleRange,
  kRealRange,
  kIntegerRange,
  // setup.txt
  kValueMissingRefused,  // `subject`'s value is missing (it and the values after it read 0),
                         // and so `other` is 0, outside `least`..`most`
  kSettingRefused,       // `subject` is `value`, outside `least`..`most`
  kSettingRefusedBy,     // the same, refused by the program `other` only
  kCountNegative,        // `subject` is `value`
  kNoInputsOrOutputs,
  kNetworkTooLarge,  // the network `value`
  // warnings
  kWeightsOfAnotherNetwork,  // `count` records; `total` with slopes, `alternative` without, network `value`
  kWeightsTooShortForAny,    // the same, shorter than both
  kWeightsOfSlopeLearner,    // `count` records as bpslope writes them
  kTargetOutsideRange,       // pattern `count`, target `subject` is `value`
  kInputAboveTen,            // pattern `count`, input `subject` is `value`; all of them: `other`
  kInputsConstant,           // the inputs `subject`
  kEmptyTestSet,
  kSameAsTrainingSet,
  kLinesOfAnotherCount,  // every line `count` values, a pattern `total` (`subject` + `other`)
  kToleranceOnlyKey,     // tolerance `value`, trendWindow `other`
  kToleranceOnlyTrend,   // tolerance `value`, trendWindow `other`
  kLearningRateZero,
  kOutputWriteProtected,        // a file the programs write
  kOutputFolderWriteProtected,  // the same, still to be made
  // vahy.state with key P: the rule `subject` (--momentum, --rprop) starts afresh
  kStateMissing,
  kStateUnreadable,  // `systemError`
  kStateNotFitting,
  kStateOfOtherWeights,
};

// One problem with one file, and what fills in its message.
struct FileProblem {
  Problem problem = Problem::kNotOpened;
  std::string file;  // as the user names it ("data.txt", or bpreport's path)
  // Where in a text: line 0 when the problem has no place in it, column 0
  // for a line alone.
  TextPosition at{0, 0, 0};
  std::optional<TextToken> token;
  std::string subject, other, value, least, most;
  std::uint64_t count = 0, total = 0, alternative = 0;
  int systemError = 0;
  int runtimeError = 0;  // the runtime error the programs end with; 0 for none
};

enum class MessageKind {
  kPlain,    // the programs' line: place and message
  kError,    // "error:" after the place (bpreport --check)
  kWarning,  // "warning:" after the place
};

// The line, UTF-8, without a line end: "file:line:column: message (runtime
// error N)". `withRuntimeError` adds the runtime error the problem leads to.
std::string MessageOf(const FileProblem& problem, Language language, MessageKind kind = MessageKind::kPlain,
                      bool withRuntimeError = true);

// The name of a file of the run from its place code; "" for none.
const char* FileNameOf(Where where);

// The name of the pattern text of --validation, as the user gave it, for
// the messages of Where::kValidationTxt.
void NameValidationText(const std::string& name);

// What a runtime error says of itself, from its place and what the failed
// call said: the problem of a file, or none (arithmetic, memory). The
// readers know more of a bad token, a text cut short and a short vahy.dat
// (the problems below).
std::optional<FileProblem> ProblemOf(const RuntimeError& error);

// A token that is not a number of its form (`form`: SettingForm::kReal in
// the pattern texts): which message says why, with the token's place.
FileProblem NumberProblem(const std::string& file, const TextToken& token, SettingForm form,
                          std::optional<Setting> setting = std::nullopt);

// A pattern text that ends inside a pattern: `read` of its `values` values,
// the pattern beginning with `first`.
FileProblem PatternCutProblem(const std::string& file, const TextToken& first, std::uint64_t read,
                              std::uint64_t values);

// A refused setup: the rule broken and where its value came from (for a
// value missing, the first value missing).
FileProblem RefusalProblem(const std::string& file, const SetupReading& reading, const SetupRefusal& refusal,
                           const char* program = nullptr);

// The network "2-3-1".
std::string NetworkName(const SetupParams& setup);

// The records of a vahy.dat that fit neither this network with slopes nor
// without: the warning (longer than both: read into the wrong places;
// shorter: P and an evaluation fail). None when it fits either.
std::optional<FileProblem> WeightsCountWarning(const std::string& file, std::uint64_t records,
                                               const SetupParams& setup);

}  // namespace bp
