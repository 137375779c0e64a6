// The differential campaign: runs of the three programs on networks, data
// and modes drawn from a seed (campaign/cases.h), each compared with what
// the plain reference (support/reference.h) says the run writes: the exit
// code, standard output byte for byte (the error line is its last line),
// and every file of the folder byte for byte.
//
// In-process runs take the programs' own main routine in a child process,
// with each instruction set forced in turn and the threads forced to 1, 2,
// 3 or 7; the real programs run natively and, where qemu-user is
// installed, on an emulated processor without AVX (qemu-x86_64 -cpu
// Nehalem). Every run has a stand-in clock and its record files end right
// before an unreadable page (campaign/stand_ins.h), or are read in chunks.
// A failure names the case and how to run it again alone.
//
//   bp_campaign [--seed=S] [--count=N] [--real=N] [--emulated=N] [--case=N] [gtest options]
//
// --count: drawn cases of the in-process runs (each on every instruction
// set); --real and --emulated: drawn cases of the real programs, natively
// and emulated; --case: only that case of the drawn ones.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "campaign/cases.h"
#include "campaign/stand_ins.h"
#include "train/write_results.h"
#include "run/driver.h"
#include "support/e2e.h"
#include "support/isas.h"
#include "train/engine.h"
#include "train/train_network.h"

namespace bp::test {
namespace {

struct Options {
  std::uint64_t seed = 1;
  int count = 40, real = 12, emulated = 4;
  int only = -1;  // --case
};
Options options;

// ------------------------------------------------------------ expected

struct Files {
  int exitCode = -1;
  int signal = 0;  // the signal that ended the run, if one did
  bool timedOut = false;
  std::string screen;
  std::string errors;  // standard error, for a failure's report
  std::map<std::string, std::string> files;
};

std::string RecordsOf(const std::vector<ref::Pattern>& patterns) {
  std::vector<double> values;
  for (const ref::Pattern& p : patterns) {
    values.insert(values.end(), p.inputs.begin(), p.inputs.end());
    values.insert(values.end(), p.targets.begin(), p.targets.end());
  }
  return Records(values);
}

struct Expected {
  Files run;
  std::string outcome;  // "ran to the end" or the error line
};

Expected Expect(const Case& c) {
  const ref::RunOutput o = ref::ExpectedOutcome(c.input);
  Expected e;
  Files& f = e.run;
  f.exitCode = o.exitCode;
  const char key = c.key.empty() ? '\0' : c.key[0];
  f.screen = InformationLines() + PromptLines() + std::string(1, key) + "\r\n" + o.screen;
  f.files["setup.txt"] = c.setupText;
  f.files["data.txt"] = c.dataText;
  f.files["datatest.txt"] = c.testText;
  f.files["data.dat"] = RecordsOf(c.input.train);
  f.files["datatest.dat"] = RecordsOf(c.input.test);
  if (c.hasWeights) f.files["vahy.dat"] = c.weightsBytes;
  // perform.txt is made when training begins (vahy.dat loaded first)
  if (c.input.learn && o.exitCode != 100) f.files["perform.txt"] = o.perform;
  if (c.input.validate) {
    f.files["valid.txt"] = c.validText;
    f.files["datavalid.dat"] = RecordsOf(c.input.validation);
    if (c.input.learn && o.exitCode != 100) f.files["performv.txt"] = o.performv;
  }
  if (!o.state.empty()) f.files["vahy.state"] = o.state;
  if (o.reported) {
    f.files["vysledek.txt"] = o.vysledek;
    f.files["v2.txt"] = o.v2;
    f.files["v2test.txt"] = o.v2test;
  }
  if (o.saved) f.files["vahy.dat"] = o.vahy;
  e.outcome = o.errorLine.empty() ? "ran to the end" : o.errorLine;
  return e;
}

// ------------------------------------------------------------ running

void WriteInputs(const ScratchDir& dir, const Case& c) {
  dir.Write("setup.txt", c.setupText);
  dir.Write("data.txt", c.dataText);
  dir.Write("datatest.txt", c.testText);
  if (c.hasWeights) dir.Write("vahy.dat", c.weightsBytes);
  if (c.input.validate) dir.Write("valid.txt", c.validText);
}

// A new learning: the weights are drawn from the clock.
bool Fresh(const Case& c) { return !c.key.empty() && (c.key[0] == 'N' || c.key[0] == 'n'); }

// Runs `child` in a child process in the folder, with the case's key on
// standard input (a pipe) and standard output in a file; what it left.
Files Spawn(const ScratchDir& dir, const Case& c, const std::function<void()>& child) {
  ScratchDir io;
  const std::string out = io.File("stdout"), err = io.File("stderr");
  int keys[2];
  if (::pipe(keys) != 0) throw std::runtime_error("pipe");
  if (!WriteToChild(keys[1], c.key)) throw std::runtime_error("the keys do not fit the pipe");
  ::close(keys[1]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::chdir(dir.path().c_str()) != 0 || ::dup2(keys[0], 0) < 0 || ::dup2(o, 1) < 0 ||
        ::dup2(e, 2) < 0)
      ::_exit(121);
    ::close(keys[0]);
    ::close(o);
    ::close(e);
    child();
    ::_exit(122);
  }
  ::close(keys[0]);
  Files f;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (auto pause = std::chrono::microseconds(200);; pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      f.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  if (WIFEXITED(status)) f.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
  f.screen = io.Read("stdout");
  f.errors = io.Read("stderr");
  for (const std::string& name : ListFiles(dir)) f.files[name] = dir.Read(name);
  return f;
}

Program ProgramOf(ref::Rule rule) {
  switch (rule) {
    case ref::Rule::kSlopeBatch:
      return {LearningRule::kSlopeBatch, &TrainNetwork<LearningRule::kSlopeBatch>, &WriteResults};
    case ref::Rule::kBatch:
      return {LearningRule::kBatch, &TrainNetwork<LearningRule::kBatch>, &WriteResults};
    case ref::Rule::kOnline:
      break;
  }
  return {LearningRule::kOnline, &TrainNetwork<LearningRule::kOnline>, &WriteResults};
}

// The program's main routine in the child, with `isa` and the case's
// threads forced.
Files RunInProcess(const Case& c, Isa isa) {
  ScratchDir dir;
  WriteInputs(dir, c);
  return Spawn(dir, c, [&] {
    UseMappings(c.mappings);
    if (Fresh(c)) UseClock(c.clock[0], c.clock[1], c.clock[2], c.clock[3]);
    // (Once the programs take --seed, a new learning can name its state
    // instead: ref::ClockState of the clock above.)
    UseIsa(isa);
    SetThreads(c.threads);
    const Program program = ProgramOf(c.input.rule);
    std::vector<std::string> words = {ref::ProgramName(c.input.rule)};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::_exit(RunProgram(program, static_cast<int>(words.size()), argv.data()));
  });
}

// The real program, natively or on an emulated processor, with the stand-ins
// preloaded and as many CPUs as the case has threads (as far as there are).
Files RunReal(const Case& c, bool emulated) {
  ScratchDir dir;
  WriteInputs(dir, c);
  return Spawn(dir, c, [&] {
    cpu_set_t all, some;
    CPU_ZERO(&some);
    if (::sched_getaffinity(0, sizeof all, &all) == 0) {
      int taken = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < c.threads; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &some);
          ++taken;
        }
      ::sched_setaffinity(0, sizeof some, &some);
    }
    char clock[64];
    std::snprintf(clock, sizeof clock, "BP_TEST_CLOCK=%d:%d:%d.%d", c.clock[0], c.clock[1], c.clock[2], c.clock[3]);
    const std::string program = std::string(BP_PROGRAM_DIR) + "/" + ref::ProgramName(c.input.rule);
    const std::vector<std::string> stand = {
        std::string("LD_PRELOAD=") + BP_STAND_INS_LIBRARY,
        std::string("BP_TEST_MAPPINGS=") + (c.mappings == Mappings::kNone ? "none" : "guarded"),
        Fresh(c) ? std::string(clock) : std::string("BP_TEST_CLOCK=")};
    std::vector<std::string> words, environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string(*e).starts_with("LD_PRELOAD=") && !std::string(*e).starts_with("ASAN_OPTIONS="))
        environment.push_back(*e);
    // (the sanitizer build: its runtime then need not come first)
    environment.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    if (emulated) {
      words = {"qemu-x86_64", "-cpu", "Nehalem"};
      for (const std::string& s : stand) words.insert(words.end(), {"-E", s});
    } else {
      environment.insert(environment.end(), stand.begin(), stand.end());
    }
    words.push_back(program);
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(123);
  });
}

// ------------------------------------------------------------ comparing

// Where two byte strings first differ, with some bytes around it.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const std::size_t from = at > 40 ? at - 40 : 0;
  return "first difference at byte " + std::to_string(at) + " (sizes " + std::to_string(expected.size()) + " and " +
         std::to_string(actual.size()) + ")\n      expected ..." + Visible(expected.substr(from, 100)) +
         "\n      actual   ..." + Visible(actual.substr(from, 100));
}

// Every difference of a run from what the reference says, or "".
std::string Differences(const Files& expected, const Files& actual) {
  std::ostringstream d;
  if (actual.timedOut) d << "  the run did not end in 5 minutes\n";
  if (actual.signal != 0) d << "  the run was ended by signal " << actual.signal << " (" << strsignal(actual.signal) << ")\n";
  if (actual.exitCode != expected.exitCode)
    d << "  exit code " << actual.exitCode << ", expected " << expected.exitCode << "\n";
  if (actual.exitCode != expected.exitCode && !actual.errors.empty())
    d << "  standard error: " << Visible(actual.errors.substr(0, 400)) << "\n";
  if (actual.screen != expected.screen) d << "  standard output: " << FirstDifference(expected.screen, actual.screen) << "\n";
  for (const auto& [name, bytes] : expected.files) {
    const auto found = actual.files.find(name);
    if (found == actual.files.end()) {
      d << "  " << name << " is missing\n";
    } else if (found->second != bytes) {
      d << "  " << name << ": " << FirstDifference(bytes, found->second) << "\n";
    }
  }
  for (const auto& [name, bytes] : actual.files)
    if (!expected.files.contains(name)) d << "  " << name << " should not be there (" << bytes.size() << " bytes)\n";
  return d.str();
}

// The inputs of a failing case in a folder that is kept, for a look by hand.
std::string KeepInputs(const Case& c) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr ? base : "/tmp") + "/bp-campaign-case-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return "(not kept)";
  for (const auto& [name, bytes] : std::map<std::string, std::string>{
           {"setup.txt", c.setupText}, {"data.txt", c.dataText}, {"datatest.txt", c.testText}, {"keys", c.key}}) {
    std::FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
    if (f == nullptr) continue;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  if (c.hasWeights) {
    std::FILE* f = std::fopen((path + "/vahy.dat").c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(c.weightsBytes.data(), 1, c.weightsBytes.size(), f);
      std::fclose(f);
    }
  }
  return path;
}

// The outcomes of a test's runs, by kind, for its summary line.
struct Tally {
  int runs = 0;
  std::map<std::string, int> outcomes;
  void Add(const std::string& outcome) {
    ++runs;
    ++outcomes[outcome];
  }
  std::string Text() const {
    std::string text = std::to_string(runs) + " runs:";
    for (const auto& [outcome, n] : outcomes) text += " " + outcome + " " + std::to_string(n) + ";";
    return text;
  }
};

void Check(const Case& c, const Expected& e, const Files& actual, const std::string& how, const std::string& again,
           Tally& tally) {
  tally.Add(e.outcome);
  const std::string differences = Differences(e.run, actual);
  if (differences.empty()) return;
  ADD_FAILURE() << c.what << ", " << how << ": expected " << e.outcome << "\n"
                << differences << "  the case's inputs are kept in " << KeepInputs(c) << "\n  again: " << again;
}

std::string Again(int index, const std::string& filter) {
  return "bp_campaign --seed=" + std::to_string(options.seed) + " --case=" + std::to_string(index) +
         " --gtest_filter='" + filter + "'";
}

std::vector<int> Indices(int count) {
  std::vector<int> indices;
  if (options.only >= 0) {
    indices.push_back(options.only);
  } else {
    for (int i = 0; i < count; ++i) indices.push_back(i);
  }
  return indices;
}

// ------------------------------------------------------------ the instruction sets

class IsaReport final : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::string summary = IsaSummary();
    std::cout << "[ campaign ] seed " << options.seed << ", in-process: "
              << (summary.empty() ? std::string("no instruction set ran") : summary) << "\n";
  }
};

std::string IsaTestName(Isa isa) {
  std::string name = IsaName(isa);
  std::erase(name, '-');
  return name;
}

// ------------------------------------------------------------ the tests

// The drawn cases' expected outcomes, shared by the instruction sets.
std::map<int, Expected>& ExpectedCache() {
  static std::map<int, Expected> cache;
  return cache;
}

class Campaign : public ::testing::TestWithParam<Isa> {};

TEST_P(Campaign, DrawnRunsAsThePlainReference) {
  const Isa isa = GetParam();
  if (!IsaAvailable(isa)) GTEST_SKIP() << Unavailable(isa);
  NoteIsaRan(isa);
  Tally tally;
  for (int index : Indices(options.count)) {
    const Case c = DrawCase(options.seed, index);
    auto found = ExpectedCache().find(index);
    if (found == ExpectedCache().end()) found = ExpectedCache().emplace(index, Expect(c)).first;
    Check(c, found->second, RunInProcess(c, isa), std::string("in-process with ") + IsaName(isa),
          Again(index, "*Campaign.Drawn*" + IsaTestName(isa)), tally);
    if (HasFailure()) break;
  }
  std::cout << "[ campaign ] " << IsaName(isa) << ": " << tally.Text() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Isas, Campaign, ::testing::Values(Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const auto& info) { return IsaTestName(info.param); });

// The cases that once failed, in-process with every instruction set and as
// the real program: the written loops' result, and the reference's.
TEST(CampaignFixed, TheRunsThatOnceFailed) {
  Tally tally;
  for (const FixedCase& fixed : FixedCases()) {
    const Case& c = fixed.run;
    const Expected e = Expect(c);
    ASSERT_EQ(e.run.exitCode, fixed.exitCode) << c.what << ": the reference";
    if (!fixed.performTxt.empty()) {
      ASSERT_EQ(e.run.files.at("perform.txt"), fixed.performTxt) << c.what;
    }
    if (!fixed.errorLine.empty()) {
      ASSERT_EQ(e.outcome, fixed.errorLine) << c.what;
    }
    for (Isa isa : {Isa::kSse2, Isa::kAvx2, Isa::kAvx512}) {
      if (!IsaAvailable(isa)) continue;  // (named by the summary)
      NoteIsaRan(isa);
      Check(c, e, RunInProcess(c, isa), std::string("in-process with ") + IsaName(isa), "bp_campaign", tally);
    }
    Check(c, e, RunReal(c, false), "the real program", "bp_campaign", tally);
  }
  std::cout << "[ campaign ] the runs that once failed: " << tally.Text() << "\n";
}

struct Machine {
  const char* name;
  bool emulated;
};

class CampaignReal : public ::testing::TestWithParam<Machine> {};

TEST_P(CampaignReal, DrawnRunsAsThePlainReference) {
  const Machine& m = GetParam();
  if (const std::string why = m.emulated ? WhyNotEmulated() : ""; !why.empty()) GTEST_SKIP() << why;
  Tally tally;
  // Cases of their own (cheap ones on an emulated processor).
  const std::uint64_t seed = options.seed * 31 + (m.emulated ? 2 : 1);
  for (int index : Indices(m.emulated ? options.emulated : options.real)) {
    const Case c = DrawCase(seed, index, m.emulated);
    Check(c, Expect(c), RunReal(c, m.emulated), std::string("the real program ") + m.name,
          Again(index, std::string("*CampaignReal*") + m.name), tally);
    if (HasFailure()) break;
  }
  std::cout << "[ campaign ] the real programs " << m.name << ": " << tally.Text() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Machines, CampaignReal,
                         ::testing::Values(Machine{"Native", false}, Machine{"EmulatedNehalem", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bp::test

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int a = 0; a < argc; ++a) {
    const std::string arg = argv[a];
    auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string(name) + "=";
      return arg.starts_with(prefix) ? argv[a] + prefix.size() : nullptr;
    };
    if (const char* v = value("--seed")) {
      bp::test::options.seed = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--count")) {
      bp::test::options.count = std::atoi(v);
    } else if (const char* v = value("--real")) {
      bp::test::options.real = std::atoi(v);
    } else if (const char* v = value("--emulated")) {
      bp::test::options.emulated = std::atoi(v);
    } else if (const char* v = value("--case")) {
      bp::test::options.only = std::atoi(v);
    } else {
      rest.push_back(argv[a]);
    }
  }
  int count = static_cast<int>(rest.size());
  rest.push_back(nullptr);  // argv[argc], which InitGoogleTest moves with the rest
  ::testing::InitGoogleTest(&count, rest.data());
  ::testing::AddGlobalTestEnvironment(new bp::test::IsaReport);
  return RUN_ALL_TESTS();
}
