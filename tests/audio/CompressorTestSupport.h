// Shared pieces of the compressor tests: the static gain law computed independently of the
// kernels, level helpers and a fixture that registers the compressor's modules.
#pragma once

#include <cmath>
#include <vector>

#include "Audio/Processes/CompressorCreators.h"
#include "GraphTestSupport.h"

namespace mqdtest {

inline double toDb(double g) {
    return 20.0 * std::log10(g);
}

// The release stage's normalisation for a linear drive: the reciprocal of the rms gain over a
// 500 Hz (88 samples) and a 2000 Hz (22 samples) sine at 44100 Hz.
inline double referenceNorm(double drive) {
    const double D = 0.375 * drive;
    auto meanSquare = [D](double freq, int count) {
        double sum = 0.0;
        for (int n = 0; n < count; n++) {
            const double v = std::max(0.005, D * std::fabs(std::sin(2.0 * M_PI * freq / 44100.0 * n)));
            const double g = std::log(1.0 + v) / v;
            sum += g * g;
        }
        return sum / count;
    };
    return 1.0 / std::sqrt((meanSquare(500.0, 88) + meanSquare(2000.0, 22)) / 2.0);
}

// The steady gain that the release and attack stages settle on for a linked key level x.
inline double staticGain(double x, double drive) {
    const double v = std::max(0.005, 0.375 * drive * x);
    return referenceNorm(drive) * std::log(1.0 + v) / v;
}

inline std::vector<double> constant(size_t n, double v) {
    return std::vector<double>(n, v);
}

inline bool allFinite(const std::vector<double>& v, size_t from = 0) {
    for (size_t i = from; i < v.size(); i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

class CompressorTree : public GraphTree {
protected:
    // Runs the first block, then applies the settings (as an editor would once the graph runs),
    // then the rest of the input.
    void runWith(const std::vector<std::vector<double>>& input, int32_t block,
                 const std::vector<std::pair<const char*, double>>& params) {
        runBlock(input, 0, block);
        for (const auto& p : params)
            setParam(p.first, p.second);
        const size_t total = input[0].size();
        for (size_t off = size_t(block); off < total; off += size_t(block))
            runBlock(input, off, int32_t(std::min<size_t>(size_t(block), total - off)));
    }
    void SetUp() override {
        GraphTree::SetUp();
        ASSERT_EQ(CCompressorCreators::registerAll(), nullptr);
    }
};

} // namespace mqdtest
