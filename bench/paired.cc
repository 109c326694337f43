/*
 * Runs benchmarks and judges their figures against goals. The suite's constructor reads the
 * command line, the Add methods only store entries, and Run then works through them in order. A
 * pair is built, calibrated to an operation count per side, timed in alternating rounds and
 * reduced to medians, while a single figure comes from one call. Either way Run sets whether the
 * goal is met before Record prints the result, keeps it for the closing tally and may append it to
 * a file. The functions at the end measure a child process, by fork alone or by fork and exec, and
 * report its peak memory or elapsed time.
 */
#include "bench/paired.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace bench {
namespace {

double Nanoseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::nano>(duration).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. The vector must not be empty;
// RunPair ensures that by running at least one round. For 3, 1, 2, 10 the two middle values are 2
// and 3, giving 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The operations per round that make a side run at least `round` (one at the least), from one
// timed trial batch that grows until it is long enough to time.
int64_t CalibratedCount(const Side& side, Clock::duration round) {
  int64_t count = 1;
  for (;;) {
    const Clock::duration took = side.run(count);
    // An eighth of a round is long enough to extrapolate from. With a 40 ms round and a 1 us
    // operation, 4096 operations take about 4.1 ms, under the 5 ms needed, so 32768 are tried and
    // the answer is 40000. The cap on count ends the loop for a side that reports almost no time.
    // Trial batches are real runs, so whatever they change stays changed when the rounds begin.
    if (took >= round / 8 || count >= (int64_t{1} << 40)) {
      const double per_operation = Nanoseconds(took) / static_cast<double>(count);
      // The 0.1 ns floor avoids dividing by zero and bounds the count: a 40 ms round never asks
      // for more than 400 million operations.
      return std::max<int64_t>(
          1, static_cast<int64_t>(std::ceil(Nanoseconds(round) / std::max(per_operation, 0.1))));
    }
    count *= 8;
  }
}

std::string TimeText(double nanoseconds) {
  char text[32];
  if (nanoseconds >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f s", nanoseconds / 1e9);
  } else if (nanoseconds >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
  } else if (nanoseconds >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", nanoseconds);
  }
  return text;
}

const char* KindName(Goal::Kind kind) {
  switch (kind) {
    case Goal::Kind::kRatioAtMost:
      return "ratio";
    case Goal::Kind::kExtraAtMost:
      return "extra-ns";
    case Goal::Kind::kAtMost:
      return "at-most";
    case Goal::Kind::kStated:
      break;
  }
  // Reached by kStated, whose case breaks out of the switch. These names are written to the
  // results file, so whatever reads it depends on their spelling.
  return "stated";
}

std::string FigureText(const Result& result) {
  char text[64];
  switch (result.goal.kind) {
    case Goal::Kind::kRatioAtMost:
      // A figure within rounding of its goal gets a third decimal, so that "1.10x" never reads
      // as missing a goal of 1.1x, nor a 1.104x as meeting it.
      std::snprintf(text, sizeof text,
                    std::fabs(result.figure - result.goal.value) < 0.005 ? "%.3fx" : "%.2fx",
                    result.figure);
      break;
    case Goal::Kind::kExtraAtMost:
      std::snprintf(text, sizeof text, "+%.1f ns", result.figure);
      break;
    case Goal::Kind::kAtMost:
      std::snprintf(text, sizeof text, "%.1f %s", result.figure, result.measured.c_str());
      break;
    case Goal::Kind::kStated:
      // A stated pair has a peer label and shows its ratio; without one the figure stands alone
      // and needs its unit.
      if (result.against.empty()) {
        std::snprintf(text, sizeof text, "%.1f %s", result.figure, result.measured.c_str());
      } else {
        std::snprintf(text, sizeof text, "%.2fx", result.figure);
      }
      break;
  }
  return text;
}

std::string GoalText(const Result& result) {
  char text[64];
  switch (result.goal.kind) {
    case Goal::Kind::kRatioAtMost:
      // Two significant digits are for display only; Run compares the figure with the unrounded
      // goal.
      std::snprintf(text, sizeof text, "<= %.2gx", result.goal.value);
      return text;
    case Goal::Kind::kExtraAtMost:
      std::snprintf(text, sizeof text, "<= +%.0f ns", result.goal.value);
      return text;
    case Goal::Kind::kAtMost:
      std::snprintf(text, sizeof text, "<= %g %s", result.goal.value, result.measured.c_str());
      return text;
    case Goal::Kind::kStated:
      break;
  }
  return "stated";
}

// Expects met to be set already, which Run does just before calling Record.
void PrintResult(const Result& result) {
  std::printf("%-62s %12s  goal %-12s %s\n", result.name.c_str(), FigureText(result).c_str(),
              GoalText(result).c_str(),
              result.goal.kind == Goal::Kind::kStated ? "" : (result.met ? "met" : "MISSED"));
  if (!result.against.empty()) {
    std::printf("    %s: %s   against %s: %s\n", result.measured.c_str(),
                TimeText(result.measured_ns).c_str(), result.against.c_str(),
                TimeText(result.against_ns).c_str());
  }
  // Makes each result visible at once even when stdout is a pipe or file, since the next benchmark
  // may take long.
  std::fflush(stdout);
}

// Tabs and line ends would break the results file's lines.
std::string OneField(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
  return text;
}

// Waits for the child and gives its peak resident memory; throws when it did not exit with 0.
double WaitForChild(pid_t child, const std::string& what) {
  int status = 0;
  struct rusage usage;
  // wait4 gives the usage of this one child, where getrusage would give the largest of all
  // children waited for so far. A signal can interrupt the wait, so EINTR tries again.
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("waiting for " + what + ": " + strerror(errno));
  }
  // Death by a signal counts as failure too. The status in the message is the raw wait status, so
  // on Linux an exit code of 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(what + " failed (status " + std::to_string(status) + ")");
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux gives KiB
}

}  // namespace

Side Timed(std::string label, std::function<void()> operation) {
  return Side{std::move(label), [operation = std::move(operation)](int64_t count) {
                // The clock is read once on each side of the whole batch, so its cost is spread
                // over count operations; the loop and the call through std::function are part of
                // the time.
                const Clock::time_point start = Clock::now();
                for (int64_t i = 0; i < count; ++i) operation();
                return Clock::now() - start;
              }};
}

Side TimedWithSetup(std::string label, std::function<void()> setup,
                    std::function<void()> operation) {
  return Side{std::move(label),
              [setup = std::move(setup), operation = std::move(operation)](int64_t count) {
                // Only the operations add up here, and CalibratedCount sees only that sum. With a
                // 9 ms setup and a 1 ms operation, a 40 ms round runs 40 operations and really
                // lasts about 400 ms. The clock reads fall inside the loop, so they weigh on very
                // short operations.
                Clock::duration timed{};
                for (int64_t i = 0; i < count; ++i) {
                  setup();
                  const Clock::time_point start = Clock::now();
                  operation();
                  timed += Clock::now() - start;
                }
                return timed;
              }};
}

// Holds either a pair or a single figure: Run takes an entry with make_pair set as a pair, and
// otherwise calls measure.
struct Suite::Entry {
  std::string name;
  Goal goal;
  Options options;
  std::function<std::pair<Side, Side>()> make_pair;  // a pair
  std::string unit;                                  // a figure
  std::function<double()> measure;
};

Suite::Suite(std::string program, int argc, char** argv) : program_(std::move(program)) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value_of = [&](const char* option) -> std::optional<std::string> {
      const std::string prefix = std::string(option) + "=";
      // Matches only at the start of the argument and needs the equals sign, so "--rounds" alone
      // is unknown.
      if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
      return std::nullopt;
    };
    if (auto filter = value_of("--filter")) {
      filter_ = *filter;
    } else if (auto rounds = value_of("--rounds")) {
      // atoi gives 0 for text that is not a number, which becomes one round. The lower bound keeps
      // the medians from having no values.
      rounds_ = std::max(1, std::atoi(rounds->c_str()));
    } else if (auto round_ms = value_of("--round-ms")) {
      round_ms_ = std::max(1, std::atoi(round_ms->c_str()));
    } else if (argument == "--list") {
      list_only_ = true;
    } else {
      std::fprintf(stderr,
                   "%s: unknown argument '%s'\n"
                   "usage: %s [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]\n",
                   program_.c_str(), argument.c_str(), program_.c_str());
      // Parsing goes on, so each unknown argument is reported; Run then returns 2 without running
      // anything.
      bad_arguments_ = true;
    }
  }
}

// Defined here because destroying the entries needs the complete Entry type, which the header only
// declares.
Suite::~Suite() = default;

void Suite::AddPair(std::string name, Goal goal, std::function<std::pair<Side, Side>()> make,
                    Options options) {
  auto entry = std::make_unique<Entry>();
  entry->name = std::move(name);
  entry->goal = goal;
  entry->options = options;
  entry->make_pair = std::move(make);
  entries_.push_back(std::move(entry));
}

void Suite::AddFigure(std::string name, std::string unit, Goal goal,
                      std::function<double()> measure) {
  auto entry = std::make_unique<Entry>();
  entry->name = std::move(name);
  entry->goal = goal;
  entry->unit = std::move(unit);
  entry->measure = std::move(measure);
  entries_.push_back(std::move(entry));
}

bool Suite::Selected(const std::string& name) const {
  // A case-sensitive substring match; an empty filter selects everything.
  return filter_.empty() || name.find(filter_) != std::string::npos;
}

std::optional<Result> Suite::RunPair(const Entry& entry) {
  auto [measured, against] = entry.make_pair();
  // An entry's own positive setting also wins over --rounds and --round-ms, which only change the
  // defaults.
  const int rounds = entry.options.rounds > 0 ? entry.options.rounds : rounds_;
  const Clock::duration round =
      std::chrono::milliseconds(entry.options.round_ms > 0 ? entry.options.round_ms : round_ms_);
  // Each side gets its own count, as one operation may be far slower than its peer; the counts
  // then stay fixed for all rounds.
  const int64_t measured_count = CalibratedCount(measured, round);
  const int64_t against_count = CalibratedCount(against, round);

  std::vector<double> measured_ns, against_ns, figures;
  for (int r = 0; r < rounds; ++r) {
    // The side that runs first alternates, so that neither always meets a warm (or a cold) cache.
    Clock::duration measured_time{}, against_time{};
    if (r % 2 == 0) {
      measured_time = measured.run(measured_count);
      against_time = against.run(against_count);
    } else {
      against_time = against.run(against_count);
      measured_time = measured.run(measured_count);
    }
    const double a = Nanoseconds(measured_time) / static_cast<double>(measured_count);
    const double b = Nanoseconds(against_time) / static_cast<double>(against_count);
    measured_ns.push_back(a);
    against_ns.push_back(b);
    // The figure is taken within each round, and stated pairs get a ratio too. Times of 10, 20, 30
    // against 10, 10, 30 give ratios 1, 2, 1 and a figure of 1, though the medians 20 and 10 would
    // divide to 2. The printed times therefore need not divide to the printed figure.
    figures.push_back(entry.goal.kind == Goal::Kind::kExtraAtMost ? a - b : a / b);
  }
  Result result;
  result.name = entry.name;
  result.measured = measured.label;
  result.against = against.label;
  result.measured_ns = Median(measured_ns);
  result.against_ns = Median(against_ns);
  result.figure = Median(figures);
  result.goal = entry.goal;
  return result;
}

void Suite::Record(const Result& result) {
  PrintResult(result);
  results_.push_back(result);
  const char* path = std::getenv("BENCH_RESULTS");
  if (path == nullptr || *path == '\0') return;
  if (FILE* out = std::fopen(path, "a")) {
    // Nine fields per line; a single figure leaves the fourth empty, which keeps the later columns
    // in place.
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%.6g\t%.6g\t%s\t%s\n", OneField(program_).c_str(),
                 OneField(result.name).c_str(), OneField(result.measured).c_str(),
                 OneField(result.against).c_str(), KindName(result.goal.kind), result.goal.value,
                 result.figure, OneField(FigureText(result)).c_str(),
                 result.goal.kind == Goal::Kind::kStated ? "stated"
                 : result.met                            ? "met"
                                                         : "missed");
    std::fclose(out);
  }
}

int Suite::Run() {
  if (bad_arguments_) return 2;
  if (list_only_) {
    for (const auto& entry : entries_) {
      if (Selected(entry->name)) std::printf("%s\n", entry->name.c_str());
    }
    return 0;
  }
  int status = 0;
  for (const auto& entry : entries_) {
    if (!Selected(entry->name)) continue;
    // A benchmark that throws is reported and makes the exit status 1, but the rest still run. It
    // never reaches results_, so the summary counts only those that finished.
    try {
      std::optional<Result> result;
      if (entry->make_pair) {
        result = RunPair(*entry);
      } else {
        result.emplace();
        result->name = entry->name;
        result->measured = entry->unit;
        result->figure = entry->measure();
        result->goal = entry->goal;
      }
      // A figure equal to its goal meets it.
      result->met =
          result->goal.kind == Goal::Kind::kStated || result->figure <= result->goal.value;
      Record(*result);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), entry->name.c_str(), error.what());
      status = 1;
    }
  }
  int missed = 0;
  for (const Result& result : results_) missed += result.met ? 0 : 1;
  std::printf("%s: %zu benchmarks, %d goal%s missed\n", program_.c_str(), results_.size(), missed,
              missed == 1 ? "" : "s");
  return status;
}

double PeakMemoryOfChildMiB(const std::function<void()>& work) {
  // The child inherits a copy of any unwritten output and flushes it before exiting, so text left
  // in the buffers here would appear twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
  if (child == 0) {
    int status = 0;
    // No exception may leave the child, or it would unwind into its copy of the caller and carry
    // on as a second benchmark program.
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child: %s\n", error.what());
      status = 1;
    } catch (...) {
      status = 1;
    }
    // _exit skips exit handlers and static destructors, which could clean up things the parent
    // still uses, but it also skips flushing, so that is done by hand.
    std::fflush(nullptr);
    ::_exit(status);
  }
  return WaitForChild(child, "the measured child");
}

double PeakMemoryOfCommandMiB(const std::vector<std::string>& arguments, Clock::duration* elapsed) {
  if (arguments.empty()) throw std::invalid_argument("no command to run");
  std::vector<char*> argv;
  // The pointers refer into the caller's strings, which outlive the call; execv does not modify
  // them.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Started before the fork, so the elapsed time covers creating the process, loading the program
  // and waiting for its exit.
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
  if (child == 0) {
    // Only standard output is redirected, so the program's error messages still show. execv takes
    // argv[0] as a path without searching PATH, and returns only on failure; exit code 127 then
    // makes WaitForChild throw in the parent.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const double peak = WaitForChild(child, arguments.front());
  // Set only after a successful exit; when WaitForChild throws, the caller's value is untouched.
  if (elapsed != nullptr) *elapsed = Clock::now() - start;
  return peak;
}

Clock::duration TimeCommand(const std::vector<std::string>& arguments) {
  Clock::duration elapsed{};
  PeakMemoryOfCommandMiB(arguments, &elapsed);
  return elapsed;
}

}  // namespace bench
