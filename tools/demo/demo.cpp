// What the plug-in can do so far, run on its embedded defaults: start the application and read the
// embedded description, run the compressor's release and attack stages on a test signal through a
// kernel context, design the FIR low-pass and run it by partitioned FFT convolution, and store the
// processed audio in the compressed container and read it back.

#include "Audio/AudioLayer.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"
#include "kernels/ZOFRAKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace mqd;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

double toDb(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -200.0; }

bool failed(CError* error, const char* what) {
    if (!error) return false;
    CString text;
    CError::takeText(error, text, true);
    std::fprintf(stderr, "%s failed:\n%s\n", what, text.narrowText());
    return true;
}

// A 220 Hz tone: quiet (-30 dBFS) for 0.4 s, loud (-3 dBFS) for 0.4 s, quiet again for 0.4 s.
std::vector<double> testSignal() {
    std::vector<double> x(static_cast<size_t>(kRate * 1.2));
    for (size_t i = 0; i < x.size(); ++i) {
        const double level = (i >= kRate * 0.4 && i < kRate * 0.8) ? std::pow(10.0, -3.0 / 20.0)
                                                                    : std::pow(10.0, -30.0 / 20.0);
        x[i] = level * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / kRate);
    }
    return x;
}

void showDescription() {
    CObject* project = CObject::sharedRoot() ? CObject::sharedRoot()->findObject(CString("shared::project"))
                                             : nullptr;
    if (!project) {
        std::printf("  (no project description in the shared tree)\n");
        return;
    }
    std::printf("  %s by %s, version %s; %d internal channels in %d groups\n",
                project->getAttributeString(CString("app-name")).narrowText(),
                project->getAttributeString(CString("app-vendor")).narrowText(),
                project->getAttributeString(CString("app-version")).narrowText(),
                project->getAttributeInt(CString("plugin-intchannel-count")),
                project->getAttributeInt(CString("plugin-group-count")));
}

// Detector = |x|, release stage (100 ms, 24 dB drive) turns it into a gain, the attack stage
// (5 ms) smooths the gain's fall, and the signal is multiplied by the result.
std::vector<double> compress(CZOFRAContext* context, const std::vector<double>& input) {
    const ZOFRABufferHandle in = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle level = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle gain = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle smooth = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle out = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle rls = context->takeBuffer(sizeof(BrakkRlsState));
    const ZOFRABufferHandle atk = context->takeBuffer(sizeof(BrakkAtkState));

    auto* release = reinterpret_cast<BrakkRlsState*>(context->bufferData(rls));
    std::memset(release, 0, sizeof *release);
    release->releaseTime = 0.1;
    release->drive = std::pow(10.0, 24.0 / 20.0);
    context->issueCallWithConstant(&zofra::brakkrlsi, 0, kRate, rls);
    auto* attack = reinterpret_cast<BrakkAtkState*>(context->bufferData(atk));
    std::memset(attack, 0, sizeof *attack);
    attack->attackTime = 0.005;
    context->issueCallWithConstant(&zofra::brakkatki, 0, kRate, atk);

    std::vector<double> output(input.size());
    std::printf("  time   input peak  mean gain  output peak\n");
    double peakIn = 0.0, peakOut = 0.0, gainSum = 0.0;
    int gainCount = 0;
    for (size_t pos = 0; pos < input.size(); pos += kBlock) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, input.size() - pos));
        std::memcpy(context->bufferSamples(in), &input[pos], size_t(n) * 8);
        context->issueCall(&zofra::abs, n, level, in);
        context->issueCall(&zofra::brakkrls, n, gain, rls, level);
        context->issueCall(&zofra::brakkatk, n, smooth, atk, gain);
        context->issueCall(&zofra::mul2, n, out, in, smooth);
        std::memcpy(&output[pos], context->bufferSamples(out), size_t(n) * 8);
        for (int i = 0; i < n; ++i) {
            peakIn = std::max(peakIn, std::fabs(input[pos + size_t(i)]));
            peakOut = std::max(peakOut, std::fabs(output[pos + size_t(i)]));
            gainSum += context->bufferSamples(smooth)[i];
            ++gainCount;
        }
        // One line per 100 ms.
        if ((pos + size_t(n)) % 4800 < size_t(kBlock) && pos + size_t(n) >= 4800) {
            std::printf("  %4.1f s  %6.1f dB  %6.1f dB  %6.1f dB\n", double(pos + size_t(n)) / kRate, toDb(peakIn),
                        toDb(gainSum / gainCount), toDb(peakOut));
            peakIn = peakOut = gainSum = 0.0;
            gainCount = 0;
        }
    }
    for (ZOFRABufferHandle h : {in, level, gain, smooth, out, rls, atk})
        context->releaseBuffer(h);
    return output;
}

// The FIR low-pass of the shared tree's defaults (5.736 ms, 10788 Hz) on 128-sample blocks.
void lowPass(CZOFRAContext* context) {
    CArray<double, 4> taps;
    int32_t latency = 0;
    if (!CAudioFilterFIRLPGen::design(kRate, 0.005736, 10788.0, false, 0.0, taps, &latency)) {
        std::printf("  FIR design failed\n");
        return;
    }
    const ZOFRABufferHandle tapBuffer = context->takeBuffer(taps.count() * 8);
    std::memcpy(context->bufferSamples(tapBuffer), &taps[0], size_t(taps.count()) * 8);
    ZOFRATapChunk chunk{context, tapBuffer, taps.count(), nullptr};
    const ZOFRATapList list{taps.count(), &chunk};
    std::printf("  FIR low-pass at 10788 Hz: %d taps, latency %d samples (+%d block)\n", taps.count(), latency,
                kBlock);
    for (double hz : {1000.0, 5000.0, 15000.0, 20000.0}) {
        CZOFRAConvolver conv;
        if (!conv.plan(context, kBlock, &list)) {
            std::printf("  convolution plan failed\n");
            break;
        }
        const ZOFRABufferHandle in = context->takeBuffer(kBlock * 8);
        const ZOFRABufferHandle out = context->takeBuffer(kBlock * 8);
        double peak = 0.0;
        const int blocks = 200;
        for (int b = 0; b < blocks; ++b) {
            double* x = context->bufferSamples(in);
            for (int i = 0; i < kBlock; ++i)
                x[i] = std::sin(2.0 * M_PI * hz * double(b * kBlock + i) / kRate);
            conv.start(in);
            conv.process(in, out, kBlock);
            if (b > blocks / 2)
                for (int i = 0; i < kBlock; ++i)
                    peak = std::max(peak, std::fabs(context->bufferSamples(out)[i]));
        }
        std::printf("  %6.0f Hz tone through it: %7.1f dB\n", hz, toDb(peak));
        context->releaseBuffer(in);
        context->releaseBuffer(out);
    }
    context->releaseBuffer(tapBuffer);
}

void storeAndReload(const std::vector<double>& audio) {
    CByteBuffer raw;
    raw.assign(audio.data(), int32_t(audio.size() * sizeof(double)));
    CMemoryWriteBuffer writer;
    if (failed(writer.writeCompressedData(raw, containerId("adat")), "writing the container")) return;
    CByteBuffer stored;
    writer.takeData(stored, true);
    CMemoryReader reader(stored.data(), stored.size());
    CByteBuffer back;
    if (failed(reader.readCompressedData(back, containerId("adat")), "reading the container")) return;
    const bool same = back.size() == raw.size() && std::memcmp(back.data(), raw.data(), size_t(raw.size())) == 0;
    std::printf("  %d bytes of processed audio stored in %d bytes, read back %s\n", raw.size(), stored.size(),
                same ? "identical" : "DIFFERENT");
}

} // namespace

int main() {
    std::printf("Brakkeltron demo: what works so far\n\n");
    prepareAudioLayer();
    if (failed(appStartup(), "start-up")) return 1;
    std::printf("Application started, shared tree loaded from the library:\n");
    showDescription();

    CZOFRAContext* context = CZOFRAContext::create();
    std::printf("\nCompressor release and attack stages on a 220 Hz tone, 48 kHz:\n");
    const std::vector<double> processed = compress(context, testSignal());
    std::printf("\nFFT convolution:\n");
    lowPass(context);
    std::printf("\nCompressed container:\n");
    storeAndReload(processed);
    const bool poolOk = !context->hasFailed();
    CZOFRAContext::destroy(context);
    appShutdown();
    std::printf("\nNot yet: the loadable VST plug-in, its process graph and editor.\n");
    return poolOk ? 0 : 1;
}
