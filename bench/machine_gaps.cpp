// The machine's own stalls: a control for the stall probe, run by hand on the
// same machine. A loop that does nothing but read its clocks spins for a slice
// of each period; whenever its thread's processor clock jumps between two
// reads, that time was charged to the thread without the thread doing
// anything: the hypervisor took the virtual processor, or the kernel served
// interrupts on its account. The same jumps land in the launcher's turns and
// read there as work. Spinning without a pause (the default) is what shows
// them: a hypervisor tends to take a virtual processor that stays busy.
//
//   vorlia-machine-gaps SECONDS [SPIN_MS (default 1000)] [PERIOD_MS (default 1000)]
//
// Prints one line: spun_us gaps_8ms gaps_50ms longest_us total_us.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t argument(int argc, char** argv, int index, std::int64_t fallback) {
    if (index >= argc) {
        return fallback;
    }
    char* end = nullptr;
    const long long value = std::strtoll(argv[index], &end, 10);
    return end != argv[index] && *end == '\0' && value > 0 ? value : -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::int64_t seconds = argument(argc, argv, 1, -1);
    const std::int64_t spinMs = argument(argc, argv, 2, 1000);
    const std::int64_t periodMs = argument(argc, argv, 3, 1000);
    if (seconds < 0 || spinMs < 0 || periodMs < spinMs) {
        std::fprintf(stderr, "usage: %s SECONDS [SPIN_MS] [PERIOD_MS]\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    constexpr std::int64_t shortGapNs = 8'000'000; // the stall probe's shortest turn
    constexpr std::int64_t longGapNs = 50'000'000;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::int64_t spun = 0, shortGaps = 0, longGaps = 0, longest = 0, total = 0;
    for (auto periodStart = Clock::now(); periodStart < end;
         periodStart += std::chrono::milliseconds(periodMs)) {
        const auto spinEnd = periodStart + std::chrono::milliseconds(spinMs);
        const std::int64_t cpuStart = threadCpuNs();
        std::int64_t previous = cpuStart;
        while (Clock::now() < spinEnd) {
            const std::int64_t cpu = threadCpuNs();
            const std::int64_t jump = cpu - previous;
            if (jump >= shortGapNs) {
                ++shortGaps;
                longGaps += jump >= longGapNs ? 1 : 0;
                longest = std::max(longest, jump);
                total += jump;
            }
            previous = cpu;
        }
        spun += previous - cpuStart;
        std::this_thread::sleep_until(periodStart + std::chrono::milliseconds(periodMs));
    }
    std::printf("%lld %lld %lld %lld %lld\n", static_cast<long long>(spun / 1000),
                static_cast<long long>(shortGaps), static_cast<long long>(longGaps),
                static_cast<long long>(longest / 1000), static_cast<long long>(total / 1000));
    return 0;
}
