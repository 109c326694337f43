// Paired benchmarks: each figure is measured beside its peer in one process, in rounds that
// alternate which side runs first, and the figure is the median of the per-round ratios (or
// differences), so that a machine busy with something else moves both sides of a round alike
// and cannot move the result. Each benchmark prints its figure beside its goal and says whether
// it meets it; with BENCH_RESULTS naming a file, one tab-separated line per benchmark is
// appended there for scripts/bench, which writes the README's speed table from them.
//
//   NAME_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
//
// Called on one thread only.
#ifndef BENCH_PAIRED_H_
#define BENCH_PAIRED_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from proving a value unused and dropping the work that made it.
template <class T>
inline void Keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// One side of a pair: runs `count` operations and returns the time that counts. Most sides time
// every operation (Timed); a side whose operations need untimed work between them (putting back
// the row a Delete removed, say) times only what it measures (TimedWithSetup).
struct Side {
  std::string label;  // what is measured, for the README: "Delete, 1,000,000 rows"
  std::function<Clock::duration(int64_t count)> run;
};

Side Timed(std::string label, std::function<void()> operation);
// `setup` runs untimed before each `operation`.
Side TimedWithSetup(std::string label, std::function<void()> setup,
                    std::function<void()> operation);

// What a figure is held to.
struct Goal {
  enum class Kind {
    kRatioAtMost,  // measured / against <= value
    kExtraAtMost,  // measured - against <= value nanoseconds per operation
    kAtMost,       // a single figure (memory in MiB, time in ns) <= value
    kStated,       // no goal: the figure is only stated
  };
  Kind kind = Kind::kStated;
  double value = 0;

  static Goal RatioAtMost(double ratio) { return {Kind::kRatioAtMost, ratio}; }
  static Goal ExtraAtMost(double nanoseconds) { return {Kind::kExtraAtMost, nanoseconds}; }
  static Goal AtMost(double value) { return {Kind::kAtMost, value}; }
  static Goal Stated() { return {}; }
};

// How a benchmark is run. Zero fields take the suite's defaults.
struct Options {
  int rounds = 0;
  int round_ms = 0;  // the least time each side runs per round (one operation at the least)
};

// What a benchmark found.
struct Result {
  std::string name;
  std::string measured;                    // the label of the measured side (or the figure's unit)
  std::string against;                     // the label of its peer; empty for a single figure
  double measured_ns = 0, against_ns = 0;  // medians per operation (pairs)
  double figure = 0;                       // the ratio, the extra ns or the single figure
  Goal goal;
  bool met = true;
};

class Suite {
 public:
  // `program` names the benchmark program in what it prints and in the results file.
  Suite(std::string program, int argc, char** argv);
  ~Suite();
  Suite(const Suite&) = delete;
  Suite& operator=(const Suite&) = delete;

  // A pair. `make` builds both sides (tables, objects) only when the benchmark is selected; what
  // the sides capture lives until the benchmark ends.
  void AddPair(std::string name, Goal goal, std::function<std::pair<Side, Side>()> make,
               Options options = {});
  // A single figure (peak memory, say), measured once by `measure`; `unit` is printed after it.
  void AddFigure(std::string name, std::string unit, Goal goal, std::function<double()> measure);

  // Runs every selected benchmark in the order added, prints each result as it comes and a
  // summary at the end. Returns the exit status: 0, or 1 when a benchmark failed to run (a goal
  // missed is reported, not a failure: the figures are still wanted).
  int Run();

 private:
  struct Entry;
  std::optional<Result> RunPair(const Entry& entry);
  bool Selected(const std::string& name) const;
  void Record(const Result& result);

  std::string program_;
  std::string filter_;
  bool list_only_ = false;
  bool bad_arguments_ = false;
  int rounds_ = 15;
  int round_ms_ = 40;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<Result> results_;
};

// Peak resident memory, in MiB, of a child process that runs `work` and exits (0 when `work`
// returns, 1 when it throws). Throws std::runtime_error when the child fails.
double PeakMemoryOfChildMiB(const std::function<void()>& work);
// The same for a program run with `arguments` (argv[0] first); its standard output goes to
// /dev/null. Also returns the time it took through `elapsed` when given. Both figures are at
// least this process's resident size when it forks (the kernel keeps the larger of the two
// across exec): a child smaller than its parent reports its own peak (VmHWM) instead.
double PeakMemoryOfCommandMiB(const std::vector<std::string>& arguments,
                              Clock::duration* elapsed = nullptr);
// Runs a program as above and returns how long it took.
Clock::duration TimeCommand(const std::vector<std::string>& arguments);

}  // namespace bench

#endif  // BENCH_PAIRED_H_
