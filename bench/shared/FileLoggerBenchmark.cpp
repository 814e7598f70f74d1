// Lines per second of FileLogger against spdlog's daily file sink flushed after every line,
// both writing "[yyyy-MM-dd HH:mm:ss] message" lines of about 90 bytes into a temporary
// folder, on one thread and on two. Each line is in the kernel when the call returns in both
// cases. The figures of each pair are printed side by side with their ratio at the end.

#include "lumivane/FileLogger.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 90 bytes, like a daemon's line about a request it answered.
const std::string message =
    "GET /control/info from 192.168.1.23:51544 answered 200 in 3 ms; keep-awake inactive, ok";

std::filesystem::path folder;
std::unique_ptr<lumivane::FileLogger> fileLogger;
std::shared_ptr<spdlog::logger> spdLogger;
int bareFile = -1;

// Every benchmark starts on empty files, so the files do not grow run after run.
void emptyTheFiles() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::filesystem::resize_file(entry.path(), 0);
        }
    }
}

void fileLoggerLines(benchmark::State& state) {
    if (state.thread_index() == 0) {
        emptyTheFiles();
    }
    for (auto _ : state) {
        fileLogger->log(message);
    }
    state.SetItemsProcessed(state.iterations());
}

void spdlogDailySinkLines(benchmark::State& state) {
    if (state.thread_index() == 0) {
        emptyTheFiles();
    }
    for (auto _ : state) {
        spdLogger->log(spdlog::level::info, message);
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor both loggers stand on: one write(2) of a finished line to a file opened for
// appending, nothing else. No logger that hands every line to the kernel by itself can beat it.
void bareWriteLines(benchmark::State& state) {
    if (state.thread_index() == 0) {
        emptyTheFiles();
    }
    const std::string line = "[2025-01-31 23:59:58] " + message + "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(bareFile, line.data(), line.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

// Prints as usual, and remembers each run's rate for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) {
                rates[run.benchmark_name()] = rate->second.value;
            }
        }
    }

    void printRatios() const {
        std::printf("\n%-40s %14s %14s %8s %16s\n", "case", "FileLogger/s", "spdlog/s", "ratio",
                    "bare write(2)/s");
        for (const auto& [name, rate] : rates) {
            if (!name.starts_with("FileLogger") || name.ends_with("_stddev") || name.ends_with("_cv")) {
                continue;
            }
            const std::string variant = name.substr(std::string("FileLogger").size());
            const auto other = rates.find("spdlogDailySink" + variant);
            const auto floor = rates.find("bareWrite" + variant);
            if (other != rates.end() && other->second > 0) {
                std::printf("%-40s %14.0f %14.0f %8.2f %16.0f\n", name.c_str(), rate, other->second,
                            rate / other->second, floor != rates.end() ? floor->second : 0.0);
            }
        }
    }

private:
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lvs-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    folder = pattern;
    // The logger creates the configuration folder along with its logs folder; keep it here too.
    ::setenv("LVS_CONFIG_DIR", (folder / "config").c_str(), 1);

    fileLogger = std::make_unique<lumivane::FileLogger>(folder / "logs");
    std::filesystem::create_directories(folder / "spdlog");
    auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(
        (folder / "spdlog" / "worker.log").string(), 0, 0, false, lumivane::FileLogger::retainedLogDays);
    spdLogger = std::make_shared<spdlog::logger>("bench", sink);
    spdLogger->set_pattern("[%Y-%m-%d %H:%M:%S] %v");
    spdLogger->flush_on(spdlog::level::trace);
    bareFile = ::open((folder / "bare.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    // Alternating the two keeps a change in the machine's load from favouring one of them.
    // With --benchmark_repetitions, "_max" is the best rate of the repetitions: on a machine
    // shared with other work it is the figure least disturbed by that work.
    const auto largest = [](const std::vector<double>& values) {
        return *std::ranges::max_element(values);
    };
    for (const int threads : {1, 2}) {
        benchmark::RegisterBenchmark("FileLogger", fileLoggerLines)
            ->Threads(threads)
            ->UseRealTime()
            ->ComputeStatistics("max", largest);
        benchmark::RegisterBenchmark("spdlogDailySink", spdlogDailySinkLines)
            ->Threads(threads)
            ->UseRealTime()
            ->ComputeStatistics("max", largest);
        benchmark::RegisterBenchmark("bareWrite", bareWriteLines)
            ->Threads(threads)
            ->UseRealTime()
            ->ComputeStatistics("max", largest);
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();

    fileLogger.reset();
    spdLogger.reset();
    ::close(bareFile);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
