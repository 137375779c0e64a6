/*
 * Turns the text of setup.txt into a SetupParams and judges whether a program can run with it.
 * ReadSetupValues walks the settings in enum order, looks up each one's form and has Assign
 * convert the token; it returns a bad token as data, which ReadSetup turns into the runtime error.
 * The range rules are separate: RefusalOf returns the broken one, RefusalLine words it and
 * CheckSetup throws it.
 */
#include "run/setup_file.h"

#include "common/cp852.h"

namespace bp {
namespace {

// Indexed by the value of Setting, so the rows must stay in the order of the enum.
constexpr SettingInfo kSettings[kSettingCount] = {
    {"inputCount", SettingForm::kInteger16},  {"hiddenCount", SettingForm::kInteger16},
    {"outputCount", SettingForm::kInteger16}, {"tolerance", SettingForm::kReal},
    {"learningRate", SettingForm::kReal},     {"reportInterval", SettingForm::kInteger16},
    {"epochLimit", SettingForm::kInteger32},  {"trendWindow", SettingForm::kInteger16},
};

// Wraps modulo 65536: 65541 becomes 5, and 40000 becomes -25536, which RefusalOf then refuses as a
// count.
std::int16_t Low16(std::int32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

// Converts the token into its setting; false when it is not a number of the
// setting's form.
bool Assign(SetupParams& p, Setting setting, std::string_view token) {
  if (InfoOf(setting).form == SettingForm::kReal) {
    double value;
    if (!ParseReal(token, value)) return false;
    (setting == Setting::kTolerance ? p.tolerance : p.learningRate) = value;
    return true;
  }
  std::int32_t value;
  if (!ParseInteger(token, value)) return false;
  switch (setting) {
    case Setting::kInputCount: p.inputCount = Low16(value); break;
    case Setting::kHiddenCount: p.hiddenCount = Low16(value); break;
    case Setting::kOutputCount: p.outputCount = Low16(value); break;
    case Setting::kReportInterval: p.reportInterval = Low16(value); break;
    case Setting::kEpochLimit: p.epochLimit = value; break;
    // Only kTrendWindow gets here, since the two reals have returned above.
    default: p.trendWindow = Low16(value); break;
  }
  return true;
}

SetupRefusal Refusal(Setting setting, std::int64_t value, std::int64_t least, std::int64_t most) {
  return {SetupRefusal::Subject::kSetting, setting, value, least, most};
}

}  // namespace

const SettingInfo& InfoOf(Setting setting) { return kSettings[static_cast<std::size_t>(setting)]; }

SetupReading ReadSetupValues(TextReader& text) {
  SetupReading r;
  for (int n = 0; n < kSettingCount; ++n) {
    const auto setting = static_cast<Setting>(n);
    SettingSource& source = r.sources[static_cast<std::size_t>(n)];
    std::string_view token;
    const std::size_t limit = InfoOf(setting).form == SettingForm::kReal ? kRealTokenBytes : kIntegerTokenBytes;
    if (text.NextToken(limit, token)) {
      source.present = true;
      // Recorded before Assign judges the token, so that a bad one has its source too.
      source.token = text.TokenOf(token);
      if (!Assign(r.setup, setting, token)) {
        r.bad = setting;
        return r;
      }
    } else {
      // No error: the value keeps its 0, and the settings after it end up here as well.
      source.token.at = text.Position();
    }
    // With "5 7" on the first line, inputCount is 5, the 7 is dropped and hiddenCount comes from a
    // later line.
    SkipLine(text);
  }
  return r;
}

void ReadSetup(SetupReading& reading, const std::string& name) {
  TextReader text(name, Where::kSetupTxt);
  text.Open();
  reading = ReadSetupValues(text);
  if (reading.bad) RaiseRuntimeError(kInvalidNumericFormat, {Where::kSetupTxt, What::kReadNumber});
  text.Close();
}

SetupParams ReadSetup(const std::string& name) {
  SetupReading reading;
  ReadSetup(reading, name);
  return reading.setup;
}

std::optional<SetupRefusal> RefusalOf(const SetupParams& p, int historyCapacity) {
  const std::int16_t counts[] = {p.inputCount, p.hiddenCount, p.outputCount};
  // The index doubles as the Setting, so `counts` must follow the first three enumerators. A
  // hiddenCount of 0 passes.
  for (int n = 0; n < 3; ++n)
    if (counts[n] < 0) return Refusal(static_cast<Setting>(n), counts[n], 0, 32767);
  // Negative counts are gone by now, so a sum of 0 means both are 0. The sum is taken as int and
  // cannot overflow: at most 32767 + 32767 = 65534.
  if (p.inputCount + p.outputCount == 0)
    return SetupRefusal{SetupRefusal::Subject::kInputsAndOutputs, Setting::kInputCount, 0, 1, 65534};
  // Judged as unsigned: -1 counts as 65535 and passes, while 65536 in the text was cut to 0 and is
  // refused.
  if (static_cast<std::uint16_t>(p.reportInterval) == 0) return Refusal(Setting::kReportInterval, 0, 1, 65535);
  // Only the upper end is tested; -32768 is simply the least a 16-bit setting can hold, so
  // negative values pass.
  if (p.trendWindow > historyCapacity) return Refusal(Setting::kTrendWindow, p.trendWindow, -32768, historyCapacity);
  return std::nullopt;
}

std::string RefusalLine(const SetupRefusal& r, const SetupParams& p) {
  // Handled first because this refusal carries no value or range to print.
  if (r.subject == SetupRefusal::Subject::kNetwork)
    return Cp852("Nastavení odmítnuto: síť " + std::to_string(p.inputCount) + "-" + std::to_string(p.hiddenCount) +
                 "-" + std::to_string(p.outputCount) + " (inputCount-hiddenCount-outputCount) se nevejde do paměti.");
  const std::string setting = r.subject == SetupRefusal::Subject::kInputsAndOutputs
                                  ? std::string("inputCount + outputCount")
                                  : std::string(InfoOf(r.setting).name) + " (řádek " +
                                        std::to_string(static_cast<int>(r.setting) + 1) + " v \"setup.txt\")";
  return Cp852("Nastavení odmítnuto: " + setting + " má hodnotu " + std::to_string(r.value) + ", povolený rozsah je " +
               std::to_string(r.least) + " až " + std::to_string(r.most) + ".");
}

void CheckSetup(const SetupParams& p, LearningRule rule) {
  if (const std::optional<SetupRefusal> refusal = RefusalOf(p, HistoryCapacity(rule)))
    throw SetupRefused{RefusalLine(*refusal, p)};
}

}  // namespace bp
