// The demonstration: a generated test signal (drum-like transients over a sustained tone) goes
// through the plug-in with its factory default, rendered by vsthost like any host would. The
// program writes the signal, the result and a PNG plot of input level, output level and gain
// reduction over time, and prints the figures: peak and RMS in and out, the largest gain
// reduction and the latency the plug-in reported. Then it renders the signal once through each of
// the plug-in's programs and prints a table of what each one did: largest gain reduction, the
// level change at the drum hits, shortly after them and before the next one (attack and release
// at work), and the crest factor of the result.
//
//   mqd-demo <vsthost> <plug-in library> <output folder>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/HostReport.h"
#include "tools/common/PngFile.h"

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 6.0;
constexpr int kWindow = kRate / 100; // 10 ms level windows

double toDb(double v) {
    return v > 1e-10 ? 20.0 * std::log10(v) : -200.0;
}

// Left and right: a 110 Hz tone with a slow swell, a kick (falling sine with a fast decay) every
// half second and a snare-like noise burst on the off-beats, peaking near full scale.
std::vector<float> testSignal(int frames) {
    std::vector<float> x(size_t(frames) * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; i++) {
        const double t = double(i) / kRate;
        const double swell = 0.12 + 0.08 * std::sin(2.0 * M_PI * 0.25 * t);
        double v = swell * std::sin(2.0 * M_PI * 110.0 * t);
        const double beat = std::fmod(t, 0.5);
        v += 0.6 * std::exp(-beat * 18.0) *
             std::sin(2.0 * M_PI * (50.0 + 90.0 * std::exp(-beat * 30.0)) * beat);
        const double off = std::fmod(t + 0.25, 0.5);
        noise = noise * 1664525u + 1013904223u;
        const double n = double(int32_t(noise)) / 2147483648.0;
        v += 0.3 * std::exp(-off * 35.0) * n;
        x[size_t(i) * 2] = float(v);
        x[size_t(i) * 2 + 1] = float(0.95 * v);
    }
    return x;
}

bool writeWav(const std::string& path, const std::vector<float>& data, int channels) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = sf_count_t(data.size() / size_t(channels));
    const bool ok = sf_writef_float(f, data.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// The first two channels of a WAV file, interleaved.
bool readStereo(const std::string& path, std::vector<double>& out) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<double> all(size_t(info.frames) * size_t(info.channels));
    sf_readf_double(f, all.data(), info.frames);
    sf_close(f);
    out.assign(size_t(info.frames) * 2, 0.0);
    for (sf_count_t i = 0; i < info.frames; i++)
        for (int c = 0; c < 2 && c < info.channels; c++)
            out[size_t(i) * 2 + size_t(c)] = all[size_t(i) * size_t(info.channels) + size_t(c)];
    return true;
}

// RMS level (dB) of both channels per window.
std::vector<double> levels(const std::vector<double>& x, int latency) {
    const size_t frames = x.size() / 2;
    std::vector<double> out;
    for (size_t start = 0; start + kWindow <= frames; start += kWindow) {
        double sum = 0.0;
        for (size_t i = start; i < start + kWindow; i++) {
            const size_t at = i + size_t(latency);
            const double l = at < frames ? x[at * 2] : 0.0, r = at < frames ? x[at * 2 + 1] : 0.0;
            sum += l * l + r * r;
        }
        out.push_back(toDb(std::sqrt(sum / (2.0 * kWindow))));
    }
    return out;
}

struct Canvas {
    int width, height;
    std::vector<uint8_t> rgb;
    Canvas(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3, 255) {}
    void dot(int x, int y, const uint8_t* c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::copy(c, c + 3, rgb.begin() + (ptrdiff_t(y) * width + x) * 3);
    }
    void line(int x0, int y0, int x1, int y1, const uint8_t* c) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1,
                  sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            dot(x0, y0, c);
            dot(x0, y0 + 1, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
};

// Input level (grey), output level (blue) and gain reduction (red, below 0 dB) on one dB scale
// from 0 at the top to -60 at the bottom; grid lines every 10 dB and every second.
void plot(const std::string& path, const std::vector<double>& in, const std::vector<double>& out,
          const std::vector<double>& gr) {
    const int w = 1200, h = 420, margin = 10;
    Canvas c(w, h);
    const uint8_t grid[3] = {225, 225, 225}, axis[3] = {150, 150, 150};
    const uint8_t colIn[3] = {140, 140, 140}, colOut[3] = {30, 90, 200}, colGr[3] = {210, 40, 40};
    auto yOf = [&](double db) {
        return margin + int(std::lround((-std::clamp(db, -60.0, 0.0)) / 60.0 * (h - 2 * margin)));
    };
    const size_t n = in.size();
    auto xOf = [&](size_t i) {
        return margin + int(double(i) * (w - 2 * margin) / double(n > 1 ? n - 1 : 1));
    };
    for (int db = 0; db >= -60; db -= 10)
        c.line(margin, yOf(db), w - margin, yOf(db), db == 0 ? axis : grid);
    for (double s = 0; s <= kSeconds; s += 1.0) {
        const int x = xOf(size_t(s * 100.0 < double(n) ? s * 100.0 : double(n - 1)));
        c.line(x, margin, x, h - margin, grid);
    }
    auto curve = [&](const std::vector<double>& v, const uint8_t* col) {
        for (size_t i = 1; i < v.size(); i++)
            c.line(xOf(i - 1), yOf(v[i - 1]), xOf(i), yOf(v[i]), col);
    };
    curve(in, colIn);
    curve(out, colOut);
    curve(gr, colGr);
    mqdpng::writePng(path, c.rgb, w, h);
}

// What one rendering did to the signal, from the 10 ms level windows (in and out lined up by the
// latency): the largest reduction, the mean level change in the first window of every kick (the
// hit), 30 to 60 ms after it (the attack has acted) and 200 to 240 ms after it (released, before
// the snare), and the crest factor (peak over RMS) of the output.
struct Effect {
    double largestReduction = 0.0, hit = 0.0, after = 0.0, tail = 0.0, crestOut = 0.0;
    bool finite = true;
};

double crestDb(const std::vector<double>& x) {
    double peak = 0.0, sum = 0.0;
    for (double v : x) {
        peak = std::max(peak, std::fabs(v));
        sum += v * v;
    }
    const double rms = x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
    return toDb(peak) - toDb(rms);
}

Effect measure(const std::vector<double>& in, const std::vector<double>& out, int latency) {
    Effect e;
    for (double v : out)
        if (!std::isfinite(v)) e.finite = false;
    const std::vector<double> li = levels(in, 0), lo = levels(out, latency);
    auto change = [&](size_t i) { return li[i] > -70.0 ? lo[i] - li[i] : 0.0; };
    for (size_t i = 0; i < li.size(); i++)
        e.largestReduction = std::max(e.largestReduction, -change(i));
    // Kicks fall every half second (50 windows); the first one meets a compressor at rest.
    auto mean = [&](size_t from, size_t to) {
        double sum = 0.0;
        int n = 0;
        for (size_t beat = 50; beat + to < li.size(); beat += 50)
            for (size_t i = beat + from; i <= beat + to; i++, n++)
                sum += change(i);
        return n ? sum / n : 0.0;
    };
    e.hit = mean(0, 0);
    e.after = mean(3, 5);
    e.tail = mean(20, 23);
    e.crestOut = crestDb(out);
    return e;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <vsthost> <plug-in library> <output folder>\n", argv[0]);
        return 1;
    }
    const std::string host = argv[1], plugin = argv[2], folder = argv[3];
    mkdir(folder.c_str(), 0755);
    const std::string inPath = folder + "/demo-input.wav", outPath = folder + "/demo-output.wav",
                      pngPath = folder + "/demo-levels.png";
    const int frames = int(kRate * kSeconds);
    if (!writeWav(inPath, testSignal(frames), 2)) {
        std::fprintf(stderr, "cannot write %s\n", inPath.c_str());
        return 3;
    }
    mqdtools::HostRun run = mqdtools::runProgram({host, plugin, "--info", "--render", inPath, outPath,
                                                  "--rate", std::to_string(kRate), "--block", "512"});
    if (run.exitCode != 0) {
        std::fprintf(stderr, "%svsthost failed (exit code %d)\n", run.output.c_str(), run.exitCode);
        return 2;
    }
    std::vector<double> in, out;
    if (!readStereo(inPath, in) || !readStereo(outPath, out)) {
        std::fprintf(stderr, "cannot read the rendered files\n");
        return 3;
    }
    const int latency = int(run.number("latency.resume"));
    const std::vector<double> levelIn = levels(in, 0), levelOut = levels(out, latency);
    std::vector<double> gr(levelIn.size());
    double maxGr = 0.0;
    for (size_t i = 0; i < gr.size(); i++) {
        // Only windows with signal count: silence has no meaningful ratio.
        gr[i] = levelIn[i] > -70.0 ? std::min(0.0, levelOut[i] - levelIn[i]) : 0.0;
        maxGr = std::min(maxGr, gr[i]);
    }
    plot(pngPath, levelIn, levelOut, gr);
    auto peakRms = [](const std::vector<double>& x, double& peak, double& rms) {
        peak = 0.0;
        double sum = 0.0;
        for (double v : x) {
            peak = std::max(peak, std::fabs(v));
            sum += v * v;
        }
        rms = x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
    };
    double peakIn, rmsIn, peakOut, rmsOut;
    peakRms(in, peakIn, rmsIn);
    peakRms(out, peakOut, rmsOut);
    std::printf("Plug-in: %s by %s, factory default, %d Hz, blocks of 512\n", run.get("plugin.name").c_str(),
                run.get("plugin.vendor").c_str(), kRate);
    std::printf("  input : peak %6.2f dBFS, RMS %6.2f dBFS\n", toDb(peakIn), toDb(rmsIn));
    std::printf("  output: peak %6.2f dBFS, RMS %6.2f dBFS\n", toDb(peakOut), toDb(rmsOut));
    std::printf("  largest gain reduction: %.2f dB (10 ms RMS windows)\n", std::fabs(maxGr));
    std::printf("  latency: %d samples\n", latency);
    std::printf("  wrote %s, %s and %s\n", inPath.c_str(), outPath.c_str(), pngPath.c_str());

    // Every program in turn.
    const int programs = int(run.number("plugin.programs"));
    const std::string programPath = folder + "/demo-program.wav";
    std::printf("\nPrograms (input crest factor %.1f dB; level changes in dB, negative = reduction):\n",
                crestDb(in));
    std::printf("  %3s %-8s %9s %8s %8s %8s %7s %6s\n", "#", "name", "largest", "hit", "30-60ms", "200ms+",
                "crest", "finite");
    int failures = 0;
    for (int p = 0; p < programs; p++) {
        mqdtools::HostRun r =
            mqdtools::runProgram({host, plugin, "--program", std::to_string(p), "--info", "--render", inPath,
                                  programPath, "--rate", std::to_string(kRate), "--block", "512"});
        std::vector<double> rendered;
        if (r.exitCode != 0 || !readStereo(programPath, rendered)) {
            std::printf("  %3d vsthost failed (exit code %d)\n", p, r.exitCode);
            failures++;
            continue;
        }
        const Effect e = measure(in, rendered, int(r.number("latency.resume")));
        if (!e.finite || r.number("output.nonfinite") != 0) failures++;
        std::printf("  %3d %-8s %9.2f %8.2f %8.2f %8.2f %7.2f %6s\n", p,
                    r.get("program.current-name").c_str(), e.largestReduction, e.hit, e.after, e.tail,
                    e.crestOut, e.finite ? "yes" : "NO");
    }
    std::remove(programPath.c_str());
    return failures ? 4 : 0;
}
