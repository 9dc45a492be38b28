// The software raster on one 128 x 128 sector tile: a full-sector colour fill (opaque and at
// alpha 128), a cross-fade of the whole sector with another bitmap, and drawing a sector-sized
// image layer (shades through a colour, plain and weighted, and direct colour). Every result
// carries "per_px", the time of one pixel.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Gfx/CColor.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CLinearBitmapDC.h"

namespace {

using namespace mqd;

constexpr int kSide = 128;
constexpr double kPixels = double(kSide) * kSide;

void perPixel(benchmark::State& state) {
    state.counters["per_px"] = benchmark::Counter(kPixels, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

struct Tile {
    Tile() {
        bitmap.resize(kSide, kSide);
        std::memset(bitmap.pixels(), 90, size_t(kSide) * kSide * 4);
        uint8_t ramps[CColor::kRampBytes];
        for (int i = 0; i < CColor::kRampBytes; i++)
            ramps[i] = uint8_t(i * 7);
        color.setOwnedRamps(ramps);
    }
    CLinearBitmapDC bitmap;
    CColor color;
};

void FillSector(benchmark::State& state) {
    Tile tile;
    const double opacity = double(state.range(0)) / 255.0;
    for (auto _ : state) {
        tile.bitmap.fillRect(CPixelRect{0, 0, kSide, kSide}, tile.color, 200, opacity);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}
BENCHMARK(FillSector)->Arg(255)->Arg(128);

void BlendSector(benchmark::State& state) {
    Tile tile;
    CLinearBitmap other;
    other.resize(kSide, kSide);
    std::memset(other.pixels(), 200, size_t(kSide) * kSide * 4);
    double weight = 0.25;
    for (auto _ : state) {
        tile.bitmap.blendRect(other, weight, CPixelRect{0, 0, kSide, kSide});
        weight = 0.75 - weight; // keeps the pixels moving
        benchmark::ClobberMemory();
    }
    perPixel(state);
}
BENCHMARK(BlendSector);

// A sector-sized layer of a soft disc on a transparent ground: long opaque runs inside, translucent
// pixels at the edge, transparent runs outside.
CImageLayer* discLayer(int format) {
    std::vector<uint8_t> source;
    const double c = kSide / 2.0, radius = kSide / 2.0 - 4;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            const double cover = std::clamp((radius - d) / 6.0, 0.0, 1.0);
            source.insert(source.end(),
                          {uint8_t(x * 2), uint8_t(y * 2), uint8_t(d * 2), uint8_t(cover * 255)});
        }
    auto* layer = new CImageLayer();
    layer->encode(1.0, 0, source.data(), kSide, kSide, 32, 0, 0, 0, 0, 0.0, format, false);
    return layer;
}

void DrawImageLayer(benchmark::State& state) {
    Tile tile;
    CImageLayer* layer = discLayer(int(state.range(0)));
    const double opacity = double(state.range(1)) / 100.0;
    for (auto _ : state) {
        tile.bitmap.drawImageLayer(*layer, 0, 0, CPixelRect{0, 0, kSide, kSide}, tile.color, opacity, false);
        benchmark::ClobberMemory();
    }
    perPixel(state);
    delete layer;
}
// Format (2: shades through the colour, 4: direct colour) and opacity in percent.
BENCHMARK(DrawImageLayer)->Args({2, 100})->Args({2, 50})->Args({4, 100});

} // namespace
