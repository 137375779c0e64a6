// Fuzz target: the integer token form. ParseInteger on any bytes against the
// exact model: the same verdict, and the same 32-bit value when the token
// matches its form.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "run/text_reader.h"
#include "support/exact_decimal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bp;
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 12345, exact = 54321;
  const bool valid = ParseInteger(token, value);
  if (valid != test::ExactInteger(token, exact))
    fuzz::Fail("token %s: ParseInteger %s it, the exact model does not", fuzz::Quoted(token).c_str(),
               valid ? "accepts" : "refuses");
  if (valid && value != exact)
    fuzz::Fail("token %s: ParseInteger %d, the exact model %d", fuzz::Quoted(token).c_str(), value, exact);
  return 0;
}
