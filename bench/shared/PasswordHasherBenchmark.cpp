// One password derivation (100000 rounds, 16-byte salt, 32-byte key) through PasswordHasher,
// side by side with the same derivation through OpenSSL's PKCS5_PBKDF2_HMAC, in one run.
// After the table it prints the best time of each over the repetitions and their ratio; the
// goal is a ratio of at most 0.6. Both must give the same key, or the run fails.

#include "lumivane/PasswordHasher.h"
#include "lumivane/support/Base64.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view password = "correct horse battery staple";
constexpr std::array<std::uint8_t, 16> salt = {0x5a, 0x0e, 0x91, 0x33, 0xc4, 0x27, 0x68, 0xfd,
                                               0x10, 0xb2, 0x4f, 0x86, 0x7c, 0xe9, 0x03, 0xd5};

std::array<std::uint8_t, 32> opensslKey() {
    std::array<std::uint8_t, 32> key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()),
                          static_cast<int>(lumivane::PasswordHasher::iterations), EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        key.fill(0);
    }
    return key;
}

void passwordHasher(benchmark::State& state) {
    for (auto _ : state) {
        auto result = lumivane::PasswordHasher::hash(password, salt);
        benchmark::DoNotOptimize(result);
    }
}

void opensslPkcs5Pbkdf2Hmac(benchmark::State& state) {
    for (auto _ : state) {
        auto key = opensslKey();
        benchmark::DoNotOptimize(key);
    }
}

BENCHMARK(passwordHasher)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(opensslPkcs5Pbkdf2Hmac)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Prints the usual table and keeps each benchmark's best CPU time per derivation; the best
// of several is the least disturbed by other work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            auto [entry, inserted] = best.try_emplace(run.run_name.function_name, seconds);
            if (!inserted) {
                entry->second = std::min(entry->second, seconds);
            }
        }
    }

    std::map<std::string, double> best;
};

} // namespace

int main(int argc, char** argv) {
    const auto ours = lumivane::PasswordHasher::hash(password, salt);
    const auto theirs = opensslKey();
    if (!ours || lumivane::support::base64Encode(theirs) != ours->hash) {
        std::fprintf(stderr, "PasswordHasher and PKCS5_PBKDF2_HMAC disagree\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto oursBest = reporter.best.find("passwordHasher");
    const auto theirsBest = reporter.best.find("opensslPkcs5Pbkdf2Hmac");
    if (oursBest != reporter.best.end() && theirsBest != reporter.best.end()) {
        std::printf("\nbest CPU time per derivation: PasswordHasher %.2f ms, PKCS5_PBKDF2_HMAC %.2f ms, "
                    "ratio %.3f (goal <= 0.600)\n",
                    oursBest->second * 1e3, theirsBest->second * 1e3, oursBest->second / theirsBest->second);
    }
    return 0;
}
