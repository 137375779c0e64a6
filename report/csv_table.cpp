#include "report/csv_table.h"

namespace bp::report {

void WritePatternTable(Network& network, PatternSet& training, PatternSet& test, int decimals, Output& out,
                       Language language) {
  const int n = network.outputCount();
  std::string line = "set,pattern";
  for (const char* column : {"target", "output", "error"})
    for (int k = 1; k <= n; ++k) line += std::string(",") + column + std::to_string(k);
  line += '\n';
  out.Write(line);
  for (auto [file, set] : {std::pair<PatternSet*, const char*>{&training, "training"}, {&test, "test"}})
    EvaluatePatterns(network, *file, language, [&](const PatternResult& r) {
      line = set;
      line += ',';
      line += std::to_string(r.number);
      for (const double* values : {r.targets, r.outputs, r.errors})
        for (int k = 0; k < n; ++k) {
          line += ',';
          AppendValue(line, values[k], decimals);
        }
      line += '\n';
      out.Write(line);
    });
}

}  // namespace bp::report
