// The log tailer beside `tail -n 250` and beside the plain whole-file reading, on day files
// of 10 MB and 100 MB (and 1 GB with --with-1gb or LVS_BENCH_LOG_1GB=1): the first read,
// a re-read of an unchanged file, and a re-read after 1 MB was appended. The files are
// written once into a fresh folder under the system's temporary folder and removed at the
// end; all reads are from the page cache, for every contender alike.
//
// After Google Benchmark's own table, a summary sets the figures side by side against the
// goals: unchanged re-read at least 100 times faster than tail, re-read after an append no
// slower than tail, first read at most half the plain reading's time.

#include "LogTailer.h"
#include "PlainLogTail.h"
#include "lumivane/support/Process.h"

#include <QString>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/statvfs.h>
#include <vector>

namespace {

using lumivane::LogTailer;

// Every contender is asked for this many lines. The benchmark names spell out 250, and
// printSummary looks runs up by those names, so the names need changing along with this value.
constexpr int tailLines = 250;
// Decimal, so the "10MB" file is 10,000,000 bytes and the appendix is 1,000,000 bytes.
constexpr std::uint64_t megabyte = 1'000'000;
// A fixed count for both append benchmarks, so each file grows by at most 20 MB before being cut
// back. main reserves disk space for this many appends plus one.
constexpr int appendIterations = 20;

// About 90 bytes a line, as the daemon writes them; one line in 64 carries non-ASCII text.
std::string logLines(std::uint64_t firstLine, std::uint64_t bytes) {
    std::string text;
    text.reserve(bytes + 128);
    char line[160];
    // The loop stops at the first line that reaches `bytes`, so the text overshoots by less than
    // one line, and the reserve of 128 extra bytes absorbs that.
    for (std::uint64_t number = firstLine; text.size() < bytes; ++number) {
        const int length = std::snprintf(
            line, sizeof line,
            "[2025-01-31 %02u:%02u:%02u] GET /info/status from 192.168.1.%u: 200 in %u.%03u ms%s\n",
            static_cast<unsigned>(number / 3600 % 24), static_cast<unsigned>(number / 60 % 60),
            static_cast<unsigned>(number % 60), static_cast<unsigned>(number % 250 + 2),
            static_cast<unsigned>(number % 7), static_cast<unsigned>(number % 1000),
            number % 64 == 0 ? " caf\xc3\xa9 \xe2\x82\xac" : "");
        // snprintf returns the length without the terminating NUL, and the 160-byte buffer holds
        // the longest line.
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

void writeDayFile(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    constexpr std::uint64_t block = 8 * megabyte;
    std::uint64_t written = 0, line = 0;
    while (written < bytes) {
        // Writing in blocks of at most 8 MB keeps only one block in memory. Because logLines
        // overshoots, the file ends up slightly larger than `bytes`.
        const std::string text = logLines(line, std::min(block, bytes - written));
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        written += text.size();
        // This advances the line number by an estimate from the 90-byte average, for example
        // 8,000,000 / 90 + 1 = 88,889 per full block, so the numbering roughly continues across
        // blocks.
        line += text.size() / 90 + 1;
    }
}

void append(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are flushed before
    // timing resumes.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::string tailCommand(const std::filesystem::path& path) {
    auto result =
        lumivane::support::runProcess({.program = "/usr/bin/tail",
                                       .arguments = {"-n", std::to_string(tailLines), path.string()},
                                       .standardInput = lumivane::support::StreamMode::discard,
                                       .standardOutput = lumivane::support::StreamMode::pipe,
                                       .standardError = lumivane::support::StreamMode::discard});
    // A failed start or a nonzero exit status throws, rather than timing an empty output.
    if (!result || result->exitStatus != 0) {
        throw std::runtime_error("tail failed");
    }
    return std::move(result->standardOutput);
}

LogTailer tailerOf(const std::filesystem::path& path) {
    // Each call gives a tailer with nothing remembered yet, which is what the first-read benchmark
    // needs.
    return LogTailer(tailLines, [path] { return path; });
}

void registerSize(const std::string& label, const std::filesystem::path& path, std::uint64_t bytes,
                  const std::string& appendix) {
    const auto name = [&label](const char* what) {
        return label + "/" + what;
    };
    // Real time, because tail's work is done in a child process whose CPU time this process never
    // sees. Microseconds match the summary's columns.
    auto timed = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
    };

    timed(benchmark::RegisterBenchmark(name("tail -n 250").c_str(), [path](benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(tailCommand(path));
        }
    }));
    timed(
        benchmark::RegisterBenchmark(name("plain whole-file read").c_str(), [path](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(lumivane::testing::plainLogTail(path, tailLines));
            }
        }));
    timed(benchmark::RegisterBenchmark(name("LogTailer first read").c_str(), [path](benchmark::State& state) {
        for (auto _ : state) {
            // Constructing the tailer is part of each timed iteration.
            LogTailer tailer = tailerOf(path);
            benchmark::DoNotOptimize(tailer.readTail());
        }
    }));
    timed(benchmark::RegisterBenchmark(name("LogTailer unchanged re-read").c_str(),
                                       [path](benchmark::State& state) {
                                           // The tailer is primed once before timing, so the loop
                                           // measures only re-reads of a file that has not
                                           // changed. The check afterwards confirms those re-reads
                                           // still give the first result.
                                           LogTailer tailer = tailerOf(path);
                                           const QString first = tailer.readTail();
                                           for (auto _ : state) {
                                               benchmark::DoNotOptimize(tailer.readTail());
                                           }
                                           if (tailer.readTail() != first) {
                                               state.SkipWithError("the unchanged file read differently");
                                           }
                                       }));
    // Each iteration appends 1 MB first, untimed; the file is cut back to its size after.
    timed(benchmark::RegisterBenchmark(name("tail -n 250 after 1 MB append").c_str(),
                                       [path, bytes, appendix](benchmark::State& state) {
                                           for (auto _ : state) {
                                               state.PauseTiming();
                                               append(path, appendix);
                                               state.ResumeTiming();
                                               benchmark::DoNotOptimize(tailCommand(path));
                                           }
                                           // Cutting the file back restores its size before the
                                           // LogTailer append benchmark and before any later
                                           // benchmark for this file.
                                           std::filesystem::resize_file(path, bytes);
                                       })
              ->Iterations(appendIterations));
    timed(benchmark::RegisterBenchmark(name("LogTailer after 1 MB append").c_str(),
                                       [path, bytes, appendix](benchmark::State& state) {
                                           LogTailer tailer = tailerOf(path);
                                           // This read, on the file before any append, leaves each
                                           // timed read only the megabyte appended since the
                                           // previous one.
                                           tailer.readTail();
                                           for (auto _ : state) {
                                               state.PauseTiming();
                                               append(path, appendix);
                                               state.ResumeTiming();
                                               benchmark::DoNotOptimize(tailer.readTail());
                                           }
                                           // The comparison is against a whole-file read of the
                                           // grown file, so incremental reading must agree with
                                           // reading from scratch.
                                           if (tailer.readTail() !=
                                               lumivane::testing::plainLogTail(path, tailLines)) {
                                               state.SkipWithError("the appended file read differently");
                                           }
                                           std::filesystem::resize_file(path, bytes);
                                       })
              ->Iterations(appendIterations));
}

// Keeps Google Benchmark's table and remembers each run's real time per iteration.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Errored runs and aggregate rows are skipped. A later run with the same name
            // overwrites the earlier value.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> microseconds;
};

void printSummary(const SummaryReporter& reporter, const std::vector<std::string>& labels) {
    // The match is by prefix because Google Benchmark adds suffixes such as
    // "/iterations:20/real_time" to run names. The "/" keeps "10MB/tail -n 250" from matching the
    // append run's name, which continues with a space.
    const auto time = [&reporter](const std::string& name) -> std::optional<double> {
        for (const auto& [runName, value] : reporter.microseconds) {
            if (runName.starts_with(name + "/")) {
                return value;
            }
        }
        return std::nullopt;
    };
    std::printf("\n%-8s %-34s %14s %14s %9s %s\n", "file", "comparison", "LogTailer us", "other us", "ratio",
                "goal");
    for (const auto& label : labels) {
        const auto row = [&](const char* comparison, const std::string& ours, const std::string& theirs,
                             bool oursShouldBeFaster, double factor) {
            const auto a = time(label + "/" + ours), b = time(label + "/" + theirs);
            // A comparison whose runs errored or were filtered out prints no row.
            if (!a || !b) {
                return;
            }
            const double ratio = *b / *a;
            // For the speed goal, other/ours must reach the factor, for example 2,000 / 15 = 133x,
            // which is met. Otherwise ours must not exceed other × factor, for example a 40 µs
            // first read against a 100 µs plain read is met, since 40 <= 50.
            const bool met = oursShouldBeFaster ? ratio >= factor : *a <= *b * factor;
            std::printf("%-8s %-34s %14.1f %14.1f %8.1fx %s\n", label.c_str(), comparison, *a, *b, ratio,
                        met ? "met" : "MISSED");
        };
        row("unchanged vs tail (>=100x)", "LogTailer unchanged re-read", "tail -n 250", true, 100.0);
        row("after 1 MB append vs tail (<=1x)", "LogTailer after 1 MB append",
            "tail -n 250 after 1 MB append", false, 1.0);
        row("first read vs plain (<=0.5x)", "LogTailer first read", "plain whole-file read", false, 0.5);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Any value of the variable counts, even an empty one.
    bool withOneGigabyte = std::getenv("LVS_BENCH_LOG_1GB") != nullptr;
    std::vector<char*> arguments;
    for (int index = 0; index < argc; ++index) {
        // The flag is taken out here, so Google Benchmark's argument parsing never sees it.
        if (std::strcmp(argv[index], "--with-1gb") == 0) {
            withOneGigabyte = true;
        } else {
            arguments.push_back(argv[index]);
        }
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    std::string pattern = (std::filesystem::temp_directory_path() / "lvs-logtailer-bench-XXXXXX").string();
    // mkdtemp writes the created name over the Xs in place, so `pattern` then names the folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = pattern;

    std::vector<std::pair<std::string, std::uint64_t>> sizes{{"10MB", 10 * megabyte},
                                                             {"100MB", 100 * megabyte}};
    if (withOneGigabyte) {
        sizes.emplace_back("1GB", 1000 * megabyte);
    }
    struct statvfs disk {};
    std::uint64_t needed = 0;
    for (const auto& size : sizes) {
        // Each file needs room for itself plus one megabyte per append and one more. For 10 MB and
        // 100 MB that is 152 MB, and with the 512 MB margin 664 MB must be free. If statvfs fails,
        // the check is skipped.
        needed += size.second + (appendIterations + 1) * megabyte;
    }
    if (::statvfs(folder.c_str(), &disk) == 0 && disk.f_bavail * disk.f_frsize < needed + 512 * megabyte) {
        std::fprintf(stderr, "not enough free space in %s for the day files\n", folder.c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }

    // Built once and shared by every file. Its numbering starts far past the day files' own line
    // numbers.
    const std::string appendix = logLines(50'000'000, megabyte);
    std::vector<std::string> labels;
    for (const auto& [label, bytes] : sizes) {
        const auto path = folder / ("worker-" + label + ".log");
        writeDayFile(path, bytes);
        // The size actually written is passed on, because it is slightly larger than the requested
        // size and is the size the append benchmarks cut back to.
        registerSize(label, path, std::filesystem::file_size(path), appendix);
        labels.push_back(label);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The summary uses the times the reporter kept during the run, and the folder is removed only
    // after all the benchmarks have finished.
    printSummary(reporter, labels);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
