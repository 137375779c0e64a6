/*
 * Asks the processor, through GCC's builtins, which vector sets it runs and picks the widest; off
 * x86-64 both queries answer false.
 */
#include "common/cpu.h"

namespace bp {

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512:
      return "AVX-512";
    case Isa::kAvx2:
      return "AVX2";
    case Isa::kSse2:
      break;
  }
  return "SSE2";
}

bool IsaAvailable(Isa isa) {
#if defined(__x86_64__)
  // Fills the data __builtin_cpu_supports reads, in case a static initialiser gets here before the
  // runtime's own constructor has.
  __builtin_cpu_init();
  switch (isa) {
    case Isa::kAvx512:
      return __builtin_cpu_supports("avx512f");
    case Isa::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Isa::kSse2:
      break;
  }
  return true;
#else
  (void)isa;
  return false;
#endif
}

Isa WidestIsa() {
  if (IsaAvailable(Isa::kAvx512)) return Isa::kAvx512;
  if (IsaAvailable(Isa::kAvx2)) return Isa::kAvx2;
  // Returned without asking, so off x86-64 it comes back although IsaAvailable(kSse2) is false.
  return Isa::kSse2;
}

bool CpuHasFma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace bp
