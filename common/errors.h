// Runtime errors of a run and the places they name.
//
// A failure ends the run at once with one line on standard output,
//   "Runtime error NNN at SSSS:OOOO." CR LF
// and the exit code NNN. SSSS names the file or subsystem, OOOO the
// operation that failed. Both tables below are reproduced in README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bp {

// Error codes.
enum ErrorCode : int {
  kFileNotFound = 2,
  kAccessDenied = 5,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kInvalidNumericFormat = 106,
  kHeapOverflow = 203,
  kFloatingPointOverflow = 205,
};

// SSSS: the file or the subsystem.
enum class Where : std::uint16_t {
  kSetupTxt = 0x0001,
  kDataTxt = 0x0002,
  kDataTestTxt = 0x0003,
  kDataDat = 0x0004,
  kDataTestDat = 0x0005,
  kVahyDat = 0x0006,
  kPerformTxt = 0x0007,
  kVysledekTxt = 0x0008,
  kV2Txt = 0x0009,
  kV2TestTxt = 0x000A,
  kValidationTxt = 0x000B,  // the pattern text of --validation FILE
  kDataValidDat = 0x000C,   // datavalid.dat
  kPerformVTxt = 0x000D,    // performv.txt
  kVahyState = 0x000E,      // vahy.state
  kArithmetic = 0x0010,
  kHeap = 0x0011,  // memory that could not be had after start-up
};

// OOOO: the operation. File operations and arithmetic steps share one
// numbering so that every place is unique.
enum class What : std::uint16_t {
  // file operations
  kOpenRead = 0x0001,
  kCreate = 0x0002,
  kRead = 0x0003,
  kWrite = 0x0004,
  kAtEnd = 0x0005,
  kClose = 0x0006,
  kReadNumber = 0x0007,
  // arithmetic steps (with Where::kArithmetic)
  kInitialWeights = 0x0101,
  kEncodeReal = 0x0103,
  kForwardHidden = 0x0104,
  kForwardOutput = 0x0105,
  kMeasureErrors = 0x0106,
  kAccumulate = 0x0107,
  kApplyGradients = 0x0108,
  kPatternSteps = 0x0109,
  kTrendRule = 0x010A,
  kMomentumUpdate = 0x010B,  // the update of a batch epoch with --momentum
  kMomentumSteps = 0x010C,   // a pattern's steps applied with --momentum (online rule)
  kRpropUpdate = 0x010D,     // the update of a batch epoch with --rprop
  // steps of the run (with Where::kHeap)
  kStartUp = 0x0201,  // the setup, the pattern files, the mode key
  kWeights = 0x0202,  // drawing or loading the weights
  kTraining = 0x0203,
  kReport = 0x0204,
};

struct Place {
  Where where;
  What what;
  bool operator==(const Place&) const = default;
};

// Thrown to end the run with a runtime error; caught by the main driver.
// What the failed call said (errno), and for a failed write the bytes the
// file holds, go with it for the message that names the place.
struct RuntimeError {
  int code;
  Place place;
  int systemError = 0;          // errno of the call that failed; 0 when none did
  std::int64_t fileBytes = -1;  // a failed write: the bytes in the file before it
};

// Thrown when Ctrl-C (the system's Ctrl-Break) has been noticed.
struct BreakRequest {};

[[noreturn]] void RaiseRuntimeError(int code, Place place, int systemError = 0, std::int64_t fileBytes = -1);

// "Runtime error 106 at 0001:0007." without the line end.
std::string RuntimeErrorText(const RuntimeError& error);

// The same into `text`, without allocating; returns its length.
inline constexpr std::size_t kRuntimeErrorTextSize = 40;
std::size_t FormatRuntimeError(const RuntimeError& error, char (&text)[kRuntimeErrorTextSize]);

}  // namespace bp
