// What sets the three programs apart, in one table. Everything else (the
// start-up, the setup and the pattern files, the driver, the forward pass,
// the report) is the same code in all three.
#pragma once

#include <cstddef>

namespace bp {

// The three learning rules, one per program.
enum class LearningRule {
  kSlopeBatch,  // bpslope: batch steps, a learnt sigmoid slope per neuron
  kBatch,       // bpbatch: batch steps, slopes fixed at 1
  kOnline,      // bponline: a weight change after every pattern
};

struct ProgramTraits {
  LearningRule rule;
  const char* name;
  // A learnt sigmoid slope per hidden and output neuron: the slope vectors,
  // the slope lists of vysledek.txt and the slope blocks of vahy.dat.
  bool slopes;
  // Steps summed over the training pass (weight1Grad, weight2Grad) and
  // applied at the end of the epoch; otherwise applied after every pattern.
  bool batch;
  // Entries of errorHistory: the largest trendWindow.
  int historyCapacity;
  // A line of perform.txt ends TAB CR LF (otherwise CR LF).
  bool performTrailingTab;
  // A line end on the console before the report's closing message (the
  // online learner continues on the progress line instead).
  bool lineEndBeforeMessage;
  // The learning rule in the words of --help (UTF-8), Czech and English.
  const char* description;
  const char* descriptionEnglish;
};

// The layout of vahy.dat that follows from `slopes`: common/weights_file.h.
inline constexpr ProgramTraits kProgramTraits[] = {
    {LearningRule::kSlopeBatch, "bpslope", true, true, 40, false, true,
     "dávkové učení s učenou strmostí sigmoidy každého neuronu",
     "batch learning with a learnt sigmoid slope per neuron"},
    {LearningRule::kBatch, "bpbatch", false, true, 41, true, true, "dávkové učení se strmostí sigmoidy pevně 1",
     "batch learning, every sigmoid slope fixed at 1"},
    {LearningRule::kOnline, "bponline", false, false, 41, true, false,
     "učení po každém vzoru se strmostí sigmoidy pevně 1",
     "learning after every pattern, every sigmoid slope fixed at 1"},
};

// The largest historyCapacity of the table.
inline constexpr int kMaxHistoryCapacity = 41;

constexpr const ProgramTraits& Traits(LearningRule rule) { return kProgramTraits[static_cast<std::size_t>(rule)]; }

constexpr bool HasSlopes(LearningRule rule) { return Traits(rule).slopes; }
constexpr bool HasAccumulators(LearningRule rule) { return Traits(rule).batch; }
constexpr int HistoryCapacity(LearningRule rule) { return Traits(rule).historyCapacity; }

}  // namespace bp
