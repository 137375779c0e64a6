/*
 * Builds a small finished run in a scratch folder from fixed formulas, so equal pattern counts
 * give the same values. The scaling text fits the run's three inputs and two targets, and the
 * folder can be read back whole for comparison.
 */
#include "support/report_run.h"

#include <utility>
#include <vector>

namespace bp::test {

void WriteReportRun(const ScratchDir& dir, int trainingPatterns, int testPatterns) {
  dir.Write("setup.txt", SetupText({"3", "4", "2", "0.2", "0.5", "2", "5", "0"}));
  std::vector<double> weights;
  // A 3-4-2 network with bias elements needs (3+1)*4 + (4+1)*2 = 26 weights; the residues 0..12
  // give -0.75..0.75.
  for (int x = 0; x < 26; ++x) weights.push_back(((x * 7) % 13) / 8.0 - 0.75);
  dir.Write("vahy.dat", Records(weights));
  for (const auto& [name, count] :
       {std::pair<const char*, int>{"data.dat", trainingPatterns}, {"datatest.dat", testPatterns}}) {
    std::vector<double> values;
    for (int p = 0; p < count; ++p) {
      // Steps of 0.25 within -0.5..0.5, which the scaling maps back to 0, 2, 4, 6 or 8.
      for (int i = 0; i < 3; ++i) values.push_back(((p + i) % 5) / 4.0 - 0.5);
      // Odd p gives 1 0, even p 0 1, matching the class order "odd", "even".
      values.push_back(p % 2);
      values.push_back(1 - p % 2);
    }
    dir.Write(name, Records(values));
  }
  dir.Write("perform.txt", "0.900\t0.800\t\r\n0.700\t0.300\t\r\n0.600\t0.500\t\r\n");
  dir.Write("vysledek.txt", "...\r\n" + ClosingLine(6));
}

void WriteReportScaling(const ScratchDir& dir) {
  dir.Write("scaling.txt",
            "scaling 1\n"
            "source \"run.csv\"\n"
            "delimiter comma\n"
            "header yes\n"
            "column 1 \"a\" input number 0 8 -0.5 0.5\n"
            "column 2 \"b\" input number 0 8 -0.5 0.5\n"
            "column 3 \"c\" input number 0 8 -0.5 0.5\n"
            "column 4 \"kind\" target classes 2 \"odd\" \"even\"\n");
}

std::map<std::string, std::string> FolderContents(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListFiles(dir)) files[name] = dir.Read(name);
  return files;
}

}  // namespace bp::test
