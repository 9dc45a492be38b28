// The end-to-end tests' signal writer and WAV reader (see HostRunSupport.h).
#include "e2e/HostRunSupport.h"

namespace e2e {

// Returns void because gtest's ASSERT macros need it; a failed one leaves this function only, not
// the calling test.
void writeStereo(const std::string& path, int rate, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // A frame is one left-right pair: 960 floats make 480 frames.
    const sf_count_t frames = sf_count_t(interleaved.size() / 2);
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), frames), frames);
    sf_close(f);
}

void writeSignal(const std::string& path, int rate, int frames) {
    std::vector<float> data(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // Time in seconds keeps both pitches the same at any sample rate.
        double t = double(i) / rate;
        data[size_t(i) * 2] = float(0.5 * std::sin(2 * M_PI * 997 * t));
        // The peak falls from 0.8 to about 0.38 after a quarter second (exp(-0.75) is about 0.47).
        data[size_t(i) * 2 + 1] = float(0.8 * std::exp(-3 * t) * std::sin(2 * M_PI * 211 * t));
    }
    writeStereo(path, rate, data);
}

Wav readWav(const std::string& path) {
    Wav w;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return w;
    w.channels = info.channels;
    w.rate = info.samplerate;
    // The read below counts frames, not samples, so the buffer needs frames times channels.
    w.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_double(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

} // namespace e2e
