// The progress line's share of an epoch:
//
//   ProgressLine   the console's two screen writes of one epoch (a
//                  non-logging epoch, both sums "0.000"), standard output
//                  to /dev/null: the blocks a pipe or a file gets. A
//                  terminal takes the same writes and is refreshed about
//                  30 times a second.
//
// items_per_second is epochs per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "run/terminal_console.h"

namespace {

// Standard input and output on /dev/null while it lives (so that the
// console neither puts a terminal in raw mode nor fills the screen), and
// Ctrl-C as it was afterwards.
class QuietStreams {
 public:
  QuietStreams() : input_(::dup(STDIN_FILENO)), output_(::dup(STDOUT_FILENO)) {
    ::sigaction(SIGINT, nullptr, &interrupt_);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(nothing, STDOUT_FILENO);
    ::close(nothing);
  }
  ~QuietStreams() {
    ::dup2(input_, STDIN_FILENO);
    ::dup2(output_, STDOUT_FILENO);
    ::close(input_);
    ::close(output_);
    ::sigaction(SIGINT, &interrupt_, nullptr);
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  int input_, output_;
  struct sigaction interrupt_ {};
};

void ProgressLine(benchmark::State& state) {
  QuietStreams quiet;
  {
    bp::TerminalConsole console;
    bp::EpochReporter& reporter = console;
    std::int32_t epoch = 0;
    for (auto _ : state) {
      ++epoch;
      reporter.TrainingPassDone(epoch, "0.000", epoch % 10 == 0);
      reporter.TestPassDone("0.000");
    }
    console.Flush();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(ProgressLine);

}  // namespace
