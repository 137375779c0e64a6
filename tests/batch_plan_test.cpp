// The plan of a batch pass's block against its invariants, over drawn
// shapes, block sizes, thread counts and counts of non-zero inputs: every
// row of weight1Grad in exactly one piece, every panel or row of
// weight2Grad with exactly one thread, pieces that begin where bands begin
// (so that the forward pass's counts and cuts match them), the sums in
// order and slope2Grad with one thread each; the forward shares cover the
// units once; the cuts of a pattern's list give each piece exactly the
// terms of its rows, in the list's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "train/batch_plan.h"

namespace bp {
namespace {

std::string Describe(const PlanShape& s, int count, int threads, bool counted) {
  return std::to_string(s.inputCount) + "-" + std::to_string(s.hiddenCount) + "-" + std::to_string(s.outputCount) +
         ", " + std::to_string(s.lanes) + " lanes, " + (s.training ? "training" : "test") +
         (s.logging ? ", logging" : "") + (s.slopes ? ", slopes" : "") + (s.transposed ? ", transposed" : "") + ", " +
         std::to_string(count) + " patterns on " + std::to_string(threads) + " threads" +
         (counted ? ", counted inputs" : "");
}

// Whether `row` is where a band begins (or the end of the rows).
bool AtBandStart(int row, int in1, int shift) {
  if (row == in1) return true;
  return row == BandFirst(row >> shift, in1, shift);
}

void ExpectPlanInvariants(const PlanShape& shape, int count, int threads, const int* bandNonZero) {
  SCOPED_TRACE(Describe(shape, count, threads, bandNonZero != nullptr));
  BlockPlan plan;
  PlanBlock(shape, count, threads, bandNonZero, plan);
  const int in1 = shape.inputCount + 1, shift = BandShift(shape.inputCount);
  EXPECT_EQ(plan.shared, threads > 1);
  EXPECT_GE(plan.inOrder, 0);
  EXPECT_LT(plan.inOrder, threads);
  if (shape.slopes) {
    EXPECT_GE(plan.slope2, 0);
    EXPECT_LT(plan.slope2, threads);
  } else {
    EXPECT_EQ(plan.slope2, -1);
  }
  // weight2Grad: panels of eight hidden neurons (transposed) or rows, each
  // with one thread, in order.
  const int units2 =
      shape.training ? (shape.transposed ? (shape.hiddenCount + 1 + 7) / 8 : shape.hiddenCount + 1) : 0;
  EXPECT_EQ(plan.w2Cut[0], 0);
  EXPECT_EQ(plan.w2Cut[threads], units2);
  for (int t = 0; t < threads; ++t) EXPECT_LE(plan.w2Cut[t], plan.w2Cut[t + 1]) << "thread " << t;
  // weight1Grad: kPieces pieces a thread, one after the other, covering the
  // rows once; each begins where a band begins.
  const int pieces = kPieces * threads;
  EXPECT_EQ(plan.w1Cut[0], 0);
  EXPECT_EQ(plan.w1Cut[pieces], shape.training ? in1 : 0);
  for (int q = 0; q < pieces; ++q) {
    EXPECT_LE(plan.w1Cut[q], plan.w1Cut[q + 1]) << "piece " << q;
    if (shape.training && threads > 1) {
      EXPECT_TRUE(AtBandStart(plan.w1Cut[q], in1, shift)) << "piece " << q;
    }
  }
}

TEST(BatchPlan, EveryAccumulatorOwnedOnceAndPiecesAtBands) {
  std::mt19937 random(17);
  auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const int threadCounts[] = {1, 2, 3, 7, 16, kMaxThreads};
  for (int n = 0; n < 3000; ++n) {
    PlanShape shape{};
    shape.inputCount = draw(0, 1) == 0 ? draw(0, 70) : draw(0, 5000);
    shape.hiddenCount = draw(0, 300);
    shape.outputCount = draw(1, 60);
    shape.lanes = 2 << draw(0, 2);
    shape.outputStride = (shape.outputCount + 7) / 8 * 8;
    shape.training = draw(0, 3) != 0;
    shape.logging = draw(0, 1) == 1;
    shape.slopes = shape.training && draw(0, 1) == 1;
    shape.transposed = draw(0, 1) == 1;
    const int count = draw(0, 3) == 0 ? draw(1, 8) : draw(1, 1024);
    const int threads = threadCounts[draw(0, 5)];
    std::vector<int> bands(kBands, 0);
    const int in1 = shape.inputCount + 1, shift = BandShift(shape.inputCount);
    for (int b = 0; b <= shape.inputCount >> shift; ++b)
      bands[static_cast<std::size_t>(b)] =
          draw(0, 2) == 0 ? 0 : draw(0, (BandFirst(b + 1, in1, shift) - BandFirst(b, in1, shift)) * count);
    ExpectPlanInvariants(shape, count, threads, nullptr);
    ExpectPlanInvariants(shape, count, threads, bands.data());
    if (HasFailure()) return;
  }
}

TEST(BatchPlan, ForwardSharesCoverTheUnitsOnce) {
  for (int units : {0, 1, 5, 64, 1000})
    for (int threads : {1, 2, 3, 7, kMaxThreads}) {
      std::vector<int> owner(static_cast<std::size_t>(units), -1);
      for (int u = 0; u < threads; ++u) {
        int first, end;
        ForwardShare(units, threads, u, first, end);
        for (int x = first; x < end; ++x) {
          EXPECT_EQ(owner[static_cast<std::size_t>(x)], -1) << units << " units, " << threads << " threads";
          owner[static_cast<std::size_t>(x)] = u;
        }
      }
      EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0) << units << " units, " << threads << " threads";
    }
}

// A pattern's list of non-zero inputs (ascending, the bias input last) cut
// at the plan's pieces: piece q gets exactly the list's entries whose
// input lies in its rows, so each row's terms come from the list in order.
TEST(BatchPlan, CutsGiveEachPieceExactlyTheTermsOfItsRows) {
  std::mt19937 random(5);
  for (int n = 0; n < 500; ++n) {
    const int in = std::uniform_int_distribution<int>(0, 3000)(random);
    const int threads = std::uniform_int_distribution<int>(2, kMaxThreads)(random);
    PlanShape shape{in, 40, 10, 16, 4, true, true, false, false};
    BlockPlan plan;
    PlanBlock(shape, 100, threads, nullptr, plan);
    std::vector<std::int32_t> list;
    for (int i = 0; i < in; ++i)
      if (random() % 3 == 0) list.push_back(i);
    list.push_back(in);  // the bias input
    std::vector<std::int32_t> cuts(kCutStride);
    NoteCuts(plan, threads, list.data(), static_cast<int>(list.size()), cuts.data());
    const int pieces = kPieces * threads;
    ASSERT_EQ(cuts[0], 0);
    ASSERT_EQ(cuts[static_cast<std::size_t>(pieces)], static_cast<int>(list.size()));
    for (int q = 0; q < pieces; ++q)
      for (int e = 0; e < static_cast<int>(list.size()); ++e) {
        const bool inRows = list[static_cast<std::size_t>(e)] >= plan.w1Cut[q] &&
                            list[static_cast<std::size_t>(e)] < plan.w1Cut[q + 1];
        const bool inPiece = e >= cuts[static_cast<std::size_t>(q)] && e < cuts[static_cast<std::size_t>(q) + 1];
        ASSERT_EQ(inRows, inPiece) << in << " inputs, " << threads << " threads, piece " << q << ", entry " << e;
      }
  }
}

}  // namespace
}  // namespace bp
