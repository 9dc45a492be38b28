#include "UI/Views/UIClock.h"

#include <atomic>
#include <cstdint>

#include "Platform/Clock.h"

namespace mqd {

namespace {

std::atomic<std::uint64_t> g_zeroMs{0};
std::atomic<double> g_clock{0.0};
std::atomic<bool> g_held{false};

} // namespace

double updateUIClock() {
    if (g_held.load()) return g_clock.load();
    const std::uint64_t now = platform::monotonicMs();
    std::uint64_t zero = g_zeroMs.load();
    // The first update of any thread fixes the zero; 0 is never a reading (the clock starts
    // counting long before a process runs), so it marks "not yet".
    if (zero == 0 && g_zeroMs.compare_exchange_strong(zero, now)) zero = now;
    const double seconds = double(now - zero) / 1000.0;
    g_clock.store(seconds);
    return seconds;
}

double uiClock() {
    return g_clock.load();
}

void setUIClock(double seconds) {
    g_clock.store(seconds);
}

void holdUIClock(bool held) {
    g_held.store(held);
}

} // namespace mqd
