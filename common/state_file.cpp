/*
 * Keeps the update rule's per-weight state in a file of its own, so that learning can resume with
 * weights it belongs to. A 24-byte header is followed by the values as 8-byte doubles, and saving
 * and loading walk them with the same EachValue, which keeps their order identical. Saving goes
 * through the state's record file; loading reads with a descriptor of its own and reports an
 * outcome instead of ending the run. A digest of the weights in the header ties the two files
 * together, so the weights must be in place before either call.
 */
#include "common/state_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/real6.h"
#include "common/weights_file.h"

namespace bp {
namespace {

constexpr char kMagic[8] = {'B', 'P', 'S', 'T', 'A', 'T', 'E', '1'};
constexpr std::size_t kHeaderBytes = 24;

bool Rprop(const NetworkState& s) { return s.training.update == UpdateRule::kRprop; }

// Every value of the rule's state in the order of the file: the changes (or
// steps), then with RPROP the signs, each block in the order of vahy.dat.
template <typename Visit>
void EachValue(const NetworkState& s, Visit visit) {
  // The strides can exceed the counts, so elements between rows are skipped and never reach the
  // file. With 2 inputs, 3 hidden and 1 output neuron and no slopes, a block has 3*3 + 4*1 = 13
  // values.
  const std::size_t in1 = static_cast<std::size_t>(s.setup.inputCount) + 1;
  const std::size_t hid = static_cast<std::size_t>(s.setup.hiddenCount), out = static_cast<std::size_t>(s.setup.outputCount);
  const std::size_t hs = static_cast<std::size_t>(s.hiddenStride), os = static_cast<std::size_t>(s.outputStride);
  for (const bool signs : {false, true}) {
    if (signs && !Rprop(s)) break;
    double* w1 = signs ? s.weight1Sign : s.weight1Change;
    double* w2 = signs ? s.weight2Sign : s.weight2Change;
    for (std::size_t i = 0; i < in1; ++i)
      for (std::size_t j = 0; j < hid; ++j) visit(w1[i * hs + j], signs);
    for (std::size_t j = 0; j <= hid; ++j)
      for (std::size_t k = 0; k < out; ++k) visit(w2[j * os + k], signs);
    // Moves on to the signs; leaving the loop here would drop them for RPROP without slopes.
    if (!HasSlopes(s.rule)) continue;
    double* s2 = signs ? s.slope2Sign : s.slope2Change;
    double* s3 = signs ? s.slope3Sign : s.slope3Change;
    for (std::size_t j = 0; j < hid; ++j) visit(s2[j], signs);
    for (std::size_t k = 0; k < out; ++k) visit(s3[k], signs);
  }
}

void Put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first whatever the machine's own order, so the file reads the same everywhere.
void Put64(std::uint8_t* at, std::uint64_t v) {
  for (int b = 0; b < 8; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * b));
}

std::uint64_t Get64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | at[b];
  return v;
}

// The header this network, program and rule have, with `digest`.
void Header(const NetworkState& s, std::uint64_t digest, std::uint8_t (&header)[kHeaderBytes]) {
  std::memcpy(header, kMagic, sizeof kMagic);
  header[8] = static_cast<std::uint8_t>(1 + static_cast<int>(s.rule));
  header[9] = Rprop(s) ? 2 : 1;
  Put16(header + 10, static_cast<std::uint16_t>(s.setup.inputCount));
  Put16(header + 12, static_cast<std::uint16_t>(s.setup.hiddenCount));
  Put16(header + 14, static_cast<std::uint16_t>(s.setup.outputCount));
  Put64(header + 16, digest);
}

// A value the rule's state can hold: a real of the six-byte range (no -0,
// nothing below the smallest real but 0); a step above 0, a sign -1, 0 or 1.
bool Fits(double v, bool sign, bool rprop) {
  // Compared by bits, because -0.0 == 0.0 holds.
  if (std::bit_cast<std::uint64_t>(v) == real6_detail::kSignBit) return false;
  if (sign) return v == -1.0 || v == 0.0 || v == 1.0;
  const double a = v < 0 ? -v : v;
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(a <= kMaxReal) || (a != 0.0 && a < kMinReal)) return false;
  return !rprop || v > 0.0;
}

}  // namespace

// Must agree with what EachValue visits, as loading refuses a file of another length.
std::uint64_t StateFileBytes(const NetworkState& s) {
  return kHeaderBytes + 8 * WeightRecords(s.setup, HasSlopes(s.rule)) * (Rprop(s) ? 2 : 1);
}

void SaveRuleState(NetworkState& s) {
  std::uint8_t header[kHeaderBytes];
  Header(s, WeightsDigest(s), header);
  // The old file stays until stateFile is closed, which is left to the caller.
  s.stateFile.CreateReplacing();
  s.stateFile.WriteBytes(header, sizeof header);
  EachValue(s, [&](double& v, bool) {
    std::uint8_t bytes[8];
    Put64(bytes, std::bit_cast<std::uint64_t>(v));
    s.stateFile.WriteBytes(bytes, sizeof bytes);
  });
}

// Values go straight into the state's arrays as they are read, so after an outcome other than
// kRead these may be partly or wholly overwritten.
StateOutcome LoadRuleState(NetworkState& s) {
  const Place opening{Where::kVahyState, What::kOpenRead}, reading{Where::kVahyState, What::kRead};
  const int fd = io::Open(kVahyState, O_RDONLY, opening);
  if (fd < 0) {
    const int error = errno;
    return {error == ENOENT ? StateReading::kMissing : StateReading::kUnreadable, error};
  }
  struct Closing {
    int fd;
    Place place;
    ~Closing() { io::Close(fd, place); }  // only read: nothing is lost
  } closing{fd, {Where::kVahyState, What::kClose}};
  struct stat info;
  if (!io::Fstat(fd, info, {Where::kVahyState, What::kAtEnd})) return {StateReading::kUnreadable, errno};
  if (!S_ISREG(info.st_mode)) return {StateReading::kUnreadable, EISDIR};
  if (static_cast<std::uint64_t>(info.st_size) != StateFileBytes(s)) return {StateReading::kNotFitting};

  // The bytes in pieces of a fixed size, taken value by value.
  std::uint8_t buffer[4096];
  std::size_t filled = 0, used = 0;
  // Returns 0 when n bytes were delivered, -1 at the end of the file, otherwise a positive errno.
  auto next = [&](std::uint8_t* to, std::size_t n) -> int {
    while (n > 0) {
      if (used == filled) {
        const ssize_t got = io::Read(fd, buffer, sizeof buffer, reading);
        // A failure must not return 0, which would pass as success.
        if (got < 0) return errno != 0 ? errno : EIO;
        if (got == 0) return -1;  // shorter than it was
        filled = static_cast<std::size_t>(got);
        used = 0;
      }
      const std::size_t take = std::min(n, filled - used);
      std::memcpy(to, buffer + used, take);
      to += take;
      used += take;
      n -= take;
    }
    return 0;
  };
  std::uint8_t header[kHeaderBytes], expected[kHeaderBytes];
  if (const int error = next(header, sizeof header))
    return {error < 0 ? StateReading::kNotFitting : StateReading::kUnreadable, error < 0 ? 0 : error};
  // The file's own digest goes into the expected header, so this comparison covers only format,
  // rule and sizes; the digest is judged last and gets its own outcome.
  Header(s, Get64(header + 16), expected);
  if (std::memcmp(header, expected, kHeaderBytes) != 0) return {StateReading::kNotFitting};
  int error = 0;
  bool fits = true;
  const bool rprop = Rprop(s);
  EachValue(s, [&](double& v, bool sign) {
    std::uint8_t bytes[8];
    // EachValue cannot be stopped, so after a failure the remaining visits do nothing and the
    // first error is kept.
    if (error != 0 || (error = next(bytes, sizeof bytes)) != 0) return;
    v = std::bit_cast<double>(Get64(bytes));
    fits = fits && Fits(v, sign, rprop);
  });
  if (error != 0) return {error < 0 ? StateReading::kNotFitting : StateReading::kUnreadable, error < 0 ? 0 : error};
  if (!fits) return {StateReading::kNotFitting};
  if (Get64(header + 16) != WeightsDigest(s)) return {StateReading::kOtherWeights};
  return {StateReading::kRead};
}

}  // namespace bp
