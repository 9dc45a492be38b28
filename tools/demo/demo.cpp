// The demonstration: a generated test signal (drum-like transients over a sustained tone) goes
// through the plug-in with its factory default, rendered by vsthost like a stereo host would. The
// program writes the signal, the result (the two channels that carry it) and a PNG plot of the
// passage where the gain moves most: input and output level on one scale, and below them the gain
// change with its sign, drawn with the editor's own raster, brushes and fonts and labelled. It
// prints the figures: peak and RMS in and out, the largest gain reduction and rise, and the
// latency the plug-in reported. Then it renders the signal once through each of
// the plug-in's programs and prints a table of what each one did: largest gain reduction, the
// level change at the drum hits, shortly after them and before the next one (attack and release
// at work), and the crest factor of the result; the program that reduces most is plotted too.
// Last, the editor's main window as the factory default shows it after the signal, meters at the
// readings its end left, is written as demo-editor.png (see DemoEditor.h).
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

#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"
#include "Gfx/CBrushSet.h"
#include "Gfx/CColor.h"
#include "Gfx/CFont.h"
#include "Gfx/CLinearBitmap.h"
#include "Gfx/CStrokeBuffer.h"
#include "tools/common/DemoSignal.h"
#include "tools/common/HostReport.h"
#include "tools/common/PngFile.h"
#include "tools/demo/DemoEditor.h"

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 6.0;
constexpr int kWindow = kRate / 100; // 10 ms level windows

double toDb(double v) {
    return v > 1e-10 ? 20.0 * std::log10(v) : -200.0;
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

// RMS level (dB) of both channels in 10 ms windows that start every `step` frames (by default each
// where the one before ends), the samples taken `latency` frames later.
std::vector<double> levels(const std::vector<double>& x, int latency, int step = kWindow) {
    const size_t frames = x.size() / 2;
    std::vector<double> out;
    for (size_t start = 0; start + kWindow <= frames; start += size_t(step)) {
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

// The drawing resources of the editor, read from the library's embedded table at one UI scale.
struct Drawing {
    mqd::CBrushSet brushes;
    mqd::CFont text, title;

    bool load() {
        mqd::setUIScale(kUIScale);
        if (mqd::CError* e = mqd::CResourceTable::registerTable(mqd::embeddedResources)) return failed(e);
        const char* prefix = "../../../Gfx/";
        auto load = [&](mqd::CDataSet& set, const std::string& name) {
            mqd::CError* e = set.loadResource(mqd::CString((prefix + name).c_str()));
            return e == nullptr || failed(e);
        };
        return load(brushes, "Brushes/brushes.bs") && load(text, "Fonts/base.fnt") &&
               load(title, "Fonts/title_b.fnt") && !brushes.brushes.isEmpty();
    }
    static bool failed(mqd::CError* e) {
        mqd::CString text;
        mqd::CError::takeText(e, text, true); // deletes it
        text.toNarrow();
        std::fprintf(stderr, "drawing resources: %s\n", text.narrowText());
        return false;
    }
    static constexpr double kUIScale = 1.25;
};

// A colour of one RGB value at every shade.
struct Ink : mqd::CColor {
    Ink(uint8_t r, uint8_t g, uint8_t b) {
        uint8_t ramps[kRampBytes];
        std::fill(ramps, ramps + 256, r);
        std::fill(ramps + 256, ramps + 512, g);
        std::fill(ramps + 512, ramps + 768, b);
        setOwnedRamps(ramps);
    }
};

// Width in pixels of an ASCII text in the font.
int textWidth(const mqd::CFont& font, const std::string& text) {
    double pen = 0.0;
    for (unsigned char c : text)
        if (const mqd::CImage* glyph = font.imageAt(c); glyph && !glyph->layers.isEmpty())
            pen += glyph->layers[0]->box.advance;
    return int(std::lround(pen));
}

// Draws an ASCII text with its baseline at y; `align` 0 from x, 1 centred on x, 2 ending at x.
void drawText(mqd::CLinearBitmap& b, const mqd::CFont& font, const std::string& text, int x, int y, int align,
              const mqd::CColor& ink) {
    double pen = x - (align == 1 ? textWidth(font, text) / 2 : (align == 2 ? textWidth(font, text) : 0));
    for (unsigned char c : text) {
        const mqd::CImage* glyph = font.imageAt(c);
        if (!glyph || glyph->layers.isEmpty()) continue;
        const mqd::CImageLayer& layer = *glyph->layers[0];
        b.drawImageLayer(layer, int(std::lround(pen)), y, mqd::CPixelRect{0, 0, b.width(), b.height()}, ink,
                         1.0, false);
        pen += layer.box.advance;
    }
}

// The level curves of one rendering for the plots: input and output level of 10 ms windows that
// start every kStep frames (in and out lined up by the latency), and the gain change, output level
// minus input level, where the input has signal (elsewhere not a number: silence has no ratio).
constexpr int kStep = kRate / 500; // 2 ms
struct Curves {
    std::vector<double> in, out, change;
};

Curves curvesOf(const std::vector<double>& in, const std::vector<double>& out, int latency) {
    Curves c{levels(in, 0, kStep), levels(out, latency, kStep), {}};
    c.change.resize(c.in.size());
    for (size_t i = 0; i < c.change.size(); i++)
        c.change[i] = c.in[i] > -70.0 ? c.out[i] - c.in[i] : std::nan("");
    return c;
}

// The passage the plots show: `count` points (kPassageSeconds) starting on a tenth of a second,
// where the gain change spans most (its highest minus its lowest value); the first such passage.
constexpr double kPassageSeconds = 1.5;
size_t passageStart(const Curves& c, size_t count) {
    const size_t tenth = size_t(kRate / 10 / kStep);
    size_t best = 0;
    double bestSpan = -1.0;
    for (size_t from = 0; from + count <= c.change.size(); from += tenth) {
        double lo = 1e9, hi = -1e9;
        for (size_t i = from; i < from + count; i++)
            if (std::isfinite(c.change[i])) {
                lo = std::min(lo, c.change[i]);
                hi = std::max(hi, c.change[i]);
            }
        if (hi >= lo && hi - lo > bestSpan + 1e-9) {
            bestSpan = hi - lo;
            best = from;
        }
    }
    return best;
}

// One plot panel: a rectangle of the picture with a dB scale from `top` down to `bottom`.
struct Panel {
    mqd::CPixelRect area;
    double top, bottom;
    double y(double db) const {
        return area.y + (top - std::clamp(db, bottom, top)) / (top - bottom) * (area.height - 1);
    }
};

// Two panels over one passage of the signal (`count` level points from point `from`, `kStep` frames
// apart): above, input level (grey) and output level (blue) on one dB scale; below, the gain
// change (output level minus input level, red) on a scale of both signs, so that a raised level
// shows above 0 dB and a reduction below it. Grid lines every 10 dB above and every 3 or 6 dB below,
// every tenth of a second across, with their labels, the title, a line that says what is drawn and
// a legend.
bool plot(const std::string& path, const std::string& title, const Curves& c, size_t from, size_t count) {
    static Drawing drawing;
    static const bool loaded = drawing.load();
    if (!loaded) return false;
    const int w = 1200, h = 760, left = 100, right = 24, top = 110, bottom = 64, gap = 56;
    mqd::CLinearBitmap b;
    b.resize(w, h);
    const Ink paper(255, 255, 255), grid(226, 226, 226), axis(120, 120, 120), label(40, 40, 40);
    const Ink colIn(140, 140, 140), colOut(30, 90, 200), colGr(210, 40, 40);
    b.fillRect(mqd::CPixelRect{0, 0, w, h}, paper, 0, 1.0);
    const int plotH = h - top - bottom - gap, levelH = plotH * 3 / 5;
    // The level scale: from 0 dB down to the lowest level of the passage, in steps of 10 dB, 20 to
    // 60 dB deep.
    double lowest = 0.0;
    for (const std::vector<double>* v : {&c.in, &c.out})
        for (size_t i = from; i < from + count && i < v->size(); i++)
            if ((*v)[i] > -70.0) lowest = std::min(lowest, (*v)[i]);
    const double depth = std::clamp(std::ceil(-lowest / 10.0) * 10.0, 20.0, 60.0);
    const Panel levelsPanel{{left, top, w - left - right, levelH}, 0.0, -depth};
    // The gain change's scale: both signs, as far as the passage reaches, at least 6 dB.
    double reach = 6.0;
    for (size_t i = from; i < from + count && i < c.change.size(); i++)
        if (std::isfinite(c.change[i])) reach = std::max(reach, std::fabs(c.change[i]));
    const double changeStep = reach > 9.0 ? 6.0 : 3.0;
    reach = std::ceil(reach / changeStep) * changeStep;
    const Panel changePanel{{left, top + levelH + gap, w - left - right, plotH - levelH}, reach, -reach};
    auto xOf = [&](double i) {
        return left + (i - double(from)) * (w - left - right - 1) / double(count - 1);
    };
    const mqd::CFont& font = drawing.text;
    const int lineHeight = int(std::lround((font.ascent + font.descent) * Drawing::kUIScale));
    const int capHalf = int(std::lround((font.ascent - font.capOffset) * Drawing::kUIScale / 2));
    auto dbText = [](double db) {
        char text[16];
        std::snprintf(text, sizeof text, db > 0 ? "+%.0f" : "%.0f", db);
        return std::string(text);
    };
    auto scale = [&](const Panel& p, double step, const char* name) {
        for (double db = p.top; db >= p.bottom - 1e-9; db -= step) {
            const int y = int(std::lround(p.y(db)));
            b.fillRect(mqd::CPixelRect{p.area.x, y, p.area.width, 1}, std::fabs(db) < 1e-9 ? axis : grid, 0,
                       1.0);
            drawText(b, font, dbText(db), p.area.x - 8, y + capHalf, 2, label);
        }
        drawText(b, font, name, p.area.x, p.area.y - lineHeight / 2, 0, label);
    };
    scale(levelsPanel, 10.0, "level (dB)");
    scale(changePanel, changeStep, "gain change (dB): output level minus input level, + louder, - quieter");
    // A line every tenth of a second, labelled in seconds from the start of the signal.
    const double pointsPerSecond = double(kRate) / kStep;
    for (int tenth = int(std::ceil(from / pointsPerSecond * 10.0));
         tenth <= int(std::floor((from + count - 1) / pointsPerSecond * 10.0)); tenth++) {
        const int x = int(std::lround(xOf(tenth / 10.0 * pointsPerSecond)));
        for (const Panel* p : {&levelsPanel, &changePanel})
            b.fillRect(mqd::CPixelRect{x, p->area.y, 1, p->area.height}, grid, 0, 1.0);
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", tenth / 10.0);
        drawText(b, font, text, x, changePanel.area.y + changePanel.area.height + lineHeight, 1, label);
    }
    drawText(b, font, "time (seconds)", w / 2,
             changePanel.area.y + changePanel.area.height + 2 * lineHeight + 6, 1, label);
    const int titleBaseline = int(std::lround(drawing.title.ascent * Drawing::kUIScale)) + 10;
    drawText(b, drawing.title, title, w / 2, titleBaseline, 1, label);
    drawText(b, font,
             "Levels in 10 ms RMS windows, output lined up with the input by the latency; the passage where "
             "the gain moves most",
             w / 2, titleBaseline + lineHeight + 6, 1, label);

    const mqd::CBrush& pen = *drawing.brushes.findBrush(2.0);
    auto stroke = [&](const std::vector<mqd::CStrokePoint>& points, const mqd::CColor& ink,
                      const mqd::CPixelRect& clip) {
        if (points.size() > 1)
            b.strokePolyline(points.data(), int32_t(points.size()), 0, 0, pen, clip, ink, 255, 1.0);
    };
    // A curve over a panel; a point that is not finite (no signal there) breaks it.
    auto curve = [&](const std::vector<double>& v, const Panel& p, const mqd::CColor& ink) {
        // The pen may reach a little beyond the panel where a curve runs along its edge.
        const mqd::CPixelRect clip{p.area.x - 3, p.area.y - 3, p.area.width + 6, p.area.height + 6};
        std::vector<mqd::CStrokePoint> points;
        for (size_t i = from; i < from + count && i < v.size(); i++) {
            if (!std::isfinite(v[i])) {
                stroke(points, ink, clip);
                points.clear();
                continue;
            }
            points.push_back({xOf(double(i)), p.y(v[i])});
        }
        stroke(points, ink, clip);
    };
    curve(c.in, levelsPanel, colIn);
    curve(c.out, levelsPanel, colOut);
    curve(c.change, changePanel, colGr);

    // The legend, in a row above the level panel's right end.
    const char* names[] = {"input level", "output level", "gain change"};
    const mqd::CColor* inks[] = {&colIn, &colOut, &colGr};
    const int sample = 36, space = 8, between = 28;
    int x = w - right;
    for (int k = 2; k >= 0; k--)
        x -= sample + space + textWidth(font, names[k]) + (k < 2 ? between : 0);
    const int baseline = levelsPanel.area.y - lineHeight / 2;
    for (int k = 0; k < 3; k++) {
        const double y = baseline - capHalf;
        stroke({{double(x), y}, {double(x + sample), y}}, *inks[k], mqd::CPixelRect{0, 0, w, h});
        drawText(b, font, names[k], x + sample + space, baseline, 0, label);
        x += sample + space + textWidth(font, names[k]) + between;
    }
    return mqdpng::writePng(path, mqdpng::rgbOf(b.pixels(), b.width(), b.height(), b.stride()), w, h);
}

// What one rendering did to the signal, from the 10 ms level windows (in and out lined up by the
// latency): the largest reduction and rise, the mean level change in the first window of every kick (the
// hit), 30 to 60 ms after it (the attack has acted) and 200 to 240 ms after it (released, before
// the snare), and the crest factor (peak over RMS) of the output.
struct Effect {
    double largestReduction = 0.0, largestRaise = 0.0, hit = 0.0, after = 0.0, tail = 0.0, crestOut = 0.0;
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
    for (size_t i = 0; i < li.size(); i++) {
        e.largestReduction = std::max(e.largestReduction, -change(i));
        e.largestRaise = std::max(e.largestRaise, change(i));
    }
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

std::string plotTitle(const mqdtools::HostRun& run, const std::string& which) {
    return run.get("plugin.name") + ": program " + run.get("program.current") + " \"" +
           run.get("program.current-name") + "\" (" + which + ")";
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
                      renderPath = folder + "/demo-render.wav", pngPath = folder + "/demo-levels.png",
                      busyPngPath = folder + "/demo-levels-compressing.png";
    const int frames = int(kRate * kSeconds);
    if (!writeWav(inPath, mqdtools::demoSignal(frames, kRate), 2)) {
        std::fprintf(stderr, "cannot write %s\n", inPath.c_str());
        return 3;
    }
    std::vector<double> in;
    if (!readStereo(inPath, in)) {
        std::fprintf(stderr, "cannot read %s\n", inPath.c_str());
        return 3;
    }
    // A stereo host: two inputs and two outputs in use; the result of the plug-in's other outputs
    // is silence and stays out of the files. Program -1: the factory default as loaded.
    auto render = [&](int program, std::vector<double>& out) {
        std::vector<std::string> args = {
            host,      plugin, "--info",   "--channels", "2",       "--rate", std::to_string(kRate),
            "--block", "512",  "--render", inPath,       renderPath};
        if (program >= 0) args.insert(args.end(), {"--program", std::to_string(program)});
        mqdtools::HostRun run = mqdtools::runProgram(args);
        if (run.exitCode == 0 && !readStereo(renderPath, out)) run.exitCode = 3;
        std::remove(renderPath.c_str());
        return run;
    };
    std::vector<double> out;
    mqdtools::HostRun run = render(-1, out);
    if (run.exitCode != 0) {
        std::fprintf(stderr, "%svsthost failed (exit code %d)\n", run.output.c_str(), run.exitCode);
        return 2;
    }
    if (!writeWav(outPath, std::vector<float>(out.begin(), out.end()), 2)) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 3;
    }
    const int latency = int(run.number("latency.resume"));
    const Curves main = curvesOf(in, out, latency);
    const size_t passage = size_t(kPassageSeconds * kRate / kStep);
    if (!plot(pngPath, plotTitle(run, "factory default"), main, passageStart(main, passage), passage)) {
        std::fprintf(stderr, "cannot draw %s\n", pngPath.c_str());
        return 3;
    }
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
    std::printf("Plug-in: %s by %s, factory default, %d Hz, stereo, blocks of 512\n",
                run.get("plugin.name").c_str(), run.get("plugin.vendor").c_str(), kRate);
    std::printf("  input : peak %6.2f dBFS, RMS %6.2f dBFS\n", toDb(peakIn), toDb(rmsIn));
    std::printf("  output: peak %6.2f dBFS, RMS %6.2f dBFS\n", toDb(peakOut), toDb(rmsOut));
    const Effect mainEffect = measure(in, out, latency);
    std::printf("  largest gain reduction: %.2f dB, largest rise: %.2f dB (10 ms RMS windows)\n",
                mainEffect.largestReduction, mainEffect.largestRaise);
    std::printf("  latency: %d samples\n", latency);
    std::printf("  wrote %s, %s and %s\n", inPath.c_str(), outPath.c_str(), pngPath.c_str());

    // Every program in turn.
    const int programs = int(run.number("plugin.programs"));
    std::printf("\nPrograms (input crest factor %.1f dB; level changes in dB, negative = reduction):\n",
                crestDb(in));
    std::printf("  %3s %-8s %9s %8s %8s %8s %7s %6s\n", "#", "name", "largest", "hit", "30-60ms", "200ms+",
                "crest", "finite");
    int failures = 0;
    // The program that reduces most, for the second plot.
    Curves busiest;
    double busiestReduction = -1.0;
    mqdtools::HostRun busiestRun;
    for (int p = 0; p < programs; p++) {
        std::vector<double> rendered;
        mqdtools::HostRun r = render(p, rendered);
        if (r.exitCode != 0) {
            std::printf("  %3d vsthost failed (exit code %d)\n", p, r.exitCode);
            failures++;
            continue;
        }
        const int delay = int(r.number("latency.resume"));
        const Effect e = measure(in, rendered, delay);
        if (!e.finite || r.number("output.nonfinite") != 0) failures++;
        std::printf("  %3d %-8s %9.2f %8.2f %8.2f %8.2f %7.2f %6s\n", p,
                    r.get("program.current-name").c_str(), e.largestReduction, e.hit, e.after, e.tail,
                    e.crestOut, e.finite ? "yes" : "NO");
        if (e.finite && e.largestReduction > busiestReduction) {
            busiestReduction = e.largestReduction;
            busiest = curvesOf(in, rendered, delay);
            busiestRun = r;
        }
    }
    if (!busiest.in.empty()) {
        if (!plot(busyPngPath, plotTitle(busiestRun, "the program that reduces most"), busiest,
                  passageStart(busiest, passage), passage)) {
            std::fprintf(stderr, "cannot draw %s\n", busyPngPath.c_str());
            return 3;
        }
        std::printf("  wrote %s (program %s)\n", busyPngPath.c_str(),
                    busiestRun.get("program.current-name").c_str());
    }

    const std::string editorPath = folder + "/demo-editor.png";
    const mqddemo::EditorPicture editor =
        mqddemo::writeEditorPicture(mqdtools::demoSignal(frames, kRate), kRate, 512, editorPath);
    if (!editor.error.empty()) {
        std::fprintf(stderr, "editor picture: %s\n", editor.error.c_str());
        return 3;
    }
    std::printf("\nEditor: %dx%d, %d colours, wrote %s\n", editor.width, editor.height, editor.colours,
                editorPath.c_str());
    for (const auto& meter : editor.meters)
        std::printf("  %s at %.1f dB\n", meter.first.c_str(), meter.second);
    return failures ? 4 : 0;
}
