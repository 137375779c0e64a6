#include "train/batch_plan.h"

namespace bp {

void PlanBlock(const PlanShape& shape, int count, int threads, const int* bandNonZero, BlockPlan& plan) {
  const int in1 = shape.inputCount + 1, hid = shape.hiddenCount, out = shape.outputCount, lanes = shape.lanes;
  const bool training = shape.training, slopes = shape.slopes, transposed = shape.transposed;
  const int units2 = training ? (transposed ? (hid + 1 + 7) / 8 : hid + 1) : 0;
  plan.shared = threads > 1;
  if (threads == 1) {
    plan.inOrder = 0;
    plan.slope2 = slopes ? 0 : -1;
    plan.w2Cut[0] = 0;
    plan.w2Cut[1] = units2;
    plan.w1Cut[0] = 0;
    for (int q = 1; q <= kPieces; ++q) plan.w1Cut[q] = training ? in1 : 0;
    return;
  }
  const int os = shape.outputStride, shift = BandShift(shape.inputCount), bands = ((in1 - 1) >> shift) + 1;
  // The work of each part, in vectors of steps.
  const double columns = static_cast<double>((hid + lanes - 1) / lanes);
  const double n = count;
  const double inOrder = n * ((shape.logging ? out / 2.0 : 0.0) + (slopes ? os / lanes : 0));
  const double slope2 = slopes ? n * columns : 0.0;
  const double unit2 = transposed ? n * out * (8 / lanes) : n * (os / lanes);
  double perBand[kBands];
  double work1 = 0;
  for (int b = 0; b < bands && training; ++b) {
    double nonzero = static_cast<double>(BandFirst(b + 1, in1, shift) - BandFirst(b, in1, shift)) * n;
    if (bandNonZero != nullptr) nonzero = bandNonZero[b];
    perBand[b] = nonzero * columns;
    work1 += perBand[b];
  }
  const double total = inOrder + slope2 + units2 * unit2 + work1;
  // The thread whose stretch holds the middle of a part at `at`.
  auto owner = [&](double at, double work) {
    const int o = total > 0 ? static_cast<int>((at + work / 2) * threads / total) : 0;
    return o < threads - 1 ? o : threads - 1;
  };
  double at = 0;
  plan.inOrder = owner(at, inOrder);
  at += inOrder;
  plan.slope2 = slopes ? owner(at, slope2) : -1;
  at += slope2;
  // Parts in order go to threads in order: cut[t] is the first part of
  // thread t or after.
  int t = 0;
  plan.w2Cut[0] = 0;
  for (int u = 0; u < units2; ++u, at += unit2)
    for (const int o = owner(at, unit2); t < o;) plan.w2Cut[++t] = u;
  while (t < threads) plan.w2Cut[++t] = units2;
  // weight1Grad: first the threads' stretches (w1Cut[kPieces * t] the
  // first row of thread t), then within each where its later pieces begin.
  t = 0;
  plan.w1Cut[0] = 0;
  double own[kMaxThreads] = {};
  for (int b = 0; b < bands && training; at += perBand[b], ++b) {
    const int o = owner(at, perBand[b]);
    for (; t < o; ++t) plan.w1Cut[kPieces * (t + 1)] = BandFirst(b, in1, shift);
    own[o] += perBand[b];
  }
  for (; t < threads; ++t) plan.w1Cut[kPieces * (t + 1)] = training ? in1 : 0;
  for (t = 0; t < threads; ++t) {
    const int first = plan.w1Cut[kPieces * t], end = plan.w1Cut[kPieces * (t + 1)];
    int piece = 1;
    double run = 0;
    for (int b = first >> shift; b < bands && BandFirst(b, in1, shift) < end && piece < kPieces; ++b) {
      while (piece < kPieces && own[t] > 0 && run >= kPieceStart[piece] * own[t])
        plan.w1Cut[kPieces * t + piece++] = BandFirst(b, in1, shift) > first ? BandFirst(b, in1, shift) : first;
      run += perBand[b];
    }
    for (; piece < kPieces; ++piece) plan.w1Cut[kPieces * t + piece] = end;
  }
}

}  // namespace bp
