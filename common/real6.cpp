/*
 * Raises the overflow error for a result beyond kMaxReal, naming the step.
 */
#include "common/real6.h"

namespace bp {

void RaiseOverflow(What step) { RaiseRuntimeError(kFloatingPointOverflow, {Where::kArithmetic, step}); }

}  // namespace bp
