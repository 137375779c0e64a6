// The exponential of the programs against the C library's:
//
//   Exp/std::exp         the C library, one call at a time
//   Exp/Exp              bp::Exp, one call at a time
//   Exp/ExpExact         the exact fallback alone (taken about once in 2^15 calls)
//   Exp/ExpArray/<form>  bp::ExpArray's lanes: one and one_fma (a call of
//                        the one-double form per value), sse2, avx2, avx512
//   Exp/ExpArray         bp::ExpArray, the form chosen for this CPU
//
// Each iteration evaluates 1024 arguments drawn uniformly from [-40, 40],
// the range a sigmoid mostly meets; per_call is the time of one value.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/exp.h"

namespace {

constexpr std::size_t kValues = 1024;

std::vector<double> Arguments() {
  std::mt19937_64 g(99);
  std::vector<double> x(kValues);
  for (double& v : x) v = -40.0 + 80.0 * (static_cast<double>(g() >> 11) * 0x1p-53);
  return x;
}

void PerCall(benchmark::State& state) {
  const double calls = static_cast<double>(state.iterations()) * static_cast<double>(kValues);
  state.counters["per_call"] = benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Function>
void OneAtATime(benchmark::State& state, Function f) {
  const std::vector<double> x = Arguments();
  for (auto _ : state) {
    double sum = 0.0;
    for (double v : x) sum += f(v);
    benchmark::DoNotOptimize(sum);
  }
  PerCall(state);
}

void StdExp(benchmark::State& state) { OneAtATime(state, [](double v) { return std::exp(v); }); }
void Exp(benchmark::State& state) { OneAtATime(state, [](double v) { return bp::Exp(v); }); }
void ExpExact(benchmark::State& state) { OneAtATime(state, [](double v) { return bp::exp_detail::ExpExact(v); }); }

void ExpArrayOn(benchmark::State& state, bp::exp_detail::Lanes lanes) {
  const std::vector<double> x = Arguments();
  std::vector<double> y(kValues);
  for (auto _ : state) {
    bp::exp_detail::ExpArrayOn(lanes, y.data(), x.data(), kValues);
    benchmark::ClobberMemory();
  }
  PerCall(state);
}

void ExpArray(benchmark::State& state) {
  const std::vector<double> x = Arguments();
  std::vector<double> y(kValues);
  for (auto _ : state) {
    bp::ExpArray(y.data(), x.data(), kValues);
    benchmark::ClobberMemory();
  }
  PerCall(state);
}

// Registered before main's own benchmarks run.
const bool kRegistered = [] {
  benchmark::RegisterBenchmark("Exp/std::exp", StdExp);
  benchmark::RegisterBenchmark("Exp/Exp", Exp);
  benchmark::RegisterBenchmark("Exp/ExpExact", ExpExact);
  for (bp::exp_detail::Lanes lanes : bp::exp_detail::kAllLanes)
    if (bp::exp_detail::LanesSupported(lanes))
      benchmark::RegisterBenchmark((std::string("Exp/ExpArray/") + bp::exp_detail::LanesName(lanes)).c_str(),
                                   ExpArrayOn, lanes);
  benchmark::RegisterBenchmark("Exp/ExpArray", ExpArray);
  return true;
}();

}  // namespace
