/*
 * Keeps one flag per instruction set for the whole process: NoteIsaRan raises it, and IsaSummary,
 * called after the tests, joins the flags with what the processor offers into one line.
 */
#include "support/isas.h"

namespace bp::test {
namespace {

// Indexed by the value of Isa, so its kinds must stay within 0 to 2.
bool ran[3] = {};

}  // namespace

void NoteIsaRan(Isa isa) { ran[static_cast<int>(isa)] = true; }

std::string IsaSummary() {
  std::string with, lacking;
  for (Isa isa : {Isa::kSse2, Isa::kAvx2, Isa::kAvx512}) {
    if (ran[static_cast<int>(isa)]) with += std::string(with.empty() ? "" : ", ") + IsaName(isa);
    if (!IsaAvailable(isa)) lacking += std::string(lacking.empty() ? "" : ", ") + IsaName(isa);
  }
  if (with.empty()) return "";
  return "ran with " + with + "; " +
         (lacking.empty() ? "every instruction set is available" : lacking + " skipped: not available on this processor");
}

std::string Unavailable(Isa isa) {
  return IsaAvailable(isa) ? "" : std::string(IsaName(isa)) + " is not available on this processor";
}

}  // namespace bp::test
