// Runs a kernel directly on plain memory, the way the context does after resolving handles.
#pragma once

#include "fft/FftEngine.h"
#include "kernels/ZOFRAKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace kerneltest {

// A call of n samples with the kernel's arguments in order (outputs, state, inputs).
inline ZOFRAKernelCall callOf(int n, double constant, std::initializer_list<const void*> args) {
    ZOFRAKernelCall call{};
    call.sampleCount = n;
    call.constant = constant;
    int i = 0;
    for (const void* p : args)
        call.argData[i++] = static_cast<unsigned char*>(const_cast<void*>(p));
    return call;
}

// The processor levels the kernels' block passes run at here: the baseline, and AVX (level 5)
// where the processor has it.
inline std::vector<int> processorLevels() {
    selectProcessorLevel();
    return fftProcessorLevel() == 5 ? std::vector<int>{0, 5} : std::vector<int>{0};
}

// Runs the kernel on such a call.
inline void run(ZOFRAKernelFunction kernel, int n, double constant, std::initializer_list<const void*> args) {
    ZOFRAKernelCall call = callOf(n, constant, args);
    kernel(&call);
}

// Where the paired calls of a kernel with a form for calls together write, against their inputs.
enum class PairedLayout { Apart, InPlace, OverOther };

// Runs `count` (2 or 3) paired calls of a kernel over 1500 samples cut into calls of `cut`: form 0
// one call after the other through `single`, form 1 together through `together` (its two-call or
// three-call form). Call k takes channels 2k and 2k + 1 of each form's inputs x, outputs o and
// states st; with InPlace the second call's first channel writes over its own input, with OverOther
// over the input of its second channel. Both forms must leave the same outputs, inputs and states,
// bit for bit. Apart and in-place calls must be apart (`together->apart`); calls over another
// channel's input run together where the form says they are apart, else in turn, as a plan runs
// them.
template <typename State>
void expectCallsTogetherAsInTurn(ZOFRAKernelFunction single, const ZOFRACallsTogether* together, int count,
                                 PairedLayout layout, int cut, State (&st)[2][6],
                                 std::vector<double> (&x)[2][6], std::vector<double> (&o)[2][6]) {
    for (int pos = 0; pos < 1500; pos += cut) {
        const int n = std::min(cut, 1500 - pos);
        ZOFRAKernelCall calls[2][3];
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < count; ++k) {
                double* out[2] = {o[f][2 * k].data() + pos, o[f][2 * k + 1].data() + pos};
                if (k == 1 && layout == PairedLayout::InPlace) out[0] = x[f][2].data() + pos;
                if (k == 1 && layout == PairedLayout::OverOther) out[0] = x[f][3].data() + pos;
                calls[f][k] = callOf(n, 0.0,
                                     {out[0], &st[f][2 * k], x[f][2 * k].data() + pos, out[1],
                                      &st[f][2 * k + 1], x[f][2 * k + 1].data() + pos});
            }
        for (int k = 0; k < count; ++k)
            single(&calls[0][k]);
        const bool apart = together->apart(&calls[1][0], &calls[1][1]);
        if (layout != PairedLayout::OverOther) ASSERT_TRUE(apart);
        if (!apart)
            for (int k = 0; k < count; ++k)
                single(&calls[1][k]);
        else if (count == 2)
            together->run(&calls[1][0], &calls[1][1]);
        else
            together->runThree(&calls[1][0], &calls[1][1], &calls[1][2]);
    }
    for (int c = 0; c < 2 * count; ++c) {
        EXPECT_EQ(std::memcmp(o[0][c].data(), o[1][c].data(), 1500 * sizeof(double)), 0) << c;
        EXPECT_EQ(std::memcmp(x[0][c].data(), x[1][c].data(), 1500 * sizeof(double)), 0) << c;
        EXPECT_EQ(std::memcmp(&st[0][c], &st[1][c], sizeof(State)), 0) << c;
    }
}

// A call that a form for calls together must not join with `first`, and why.
struct NamedCall {
    const char* name;
    ZOFRAKernelCall call;
};

// The joined loops of a form run each call's channels or stages side by side without asking: a
// call whose own channels or stages meet (`meeting`), however apart from `first`, is not joined in
// either place of the pair; nor is a call of another sample count (`apart`, the call that is
// joined, with fewer samples).
inline void expectNotJoined(const ZOFRACallsTogether* together, const ZOFRAKernelCall& first,
                            const ZOFRAKernelCall& apart, std::initializer_list<NamedCall> meeting) {
    for (const NamedCall& m : meeting) {
        SCOPED_TRACE(m.name);
        EXPECT_FALSE(together->apart(&first, &m.call));
        EXPECT_FALSE(together->apart(&m.call, &first));
    }
    ZOFRAKernelCall shorter = apart;
    shorter.sampleCount = 32;
    EXPECT_FALSE(together->apart(&first, &shorter));
    EXPECT_FALSE(together->apart(&shorter, &first));
}

// The same for a form of two calls of paired channels (output, state and input of each, the
// calls' channels at o + 128, o + 192 and st[2], st[3]): one's output over the other's input or
// output, or one state for both.
template <typename State>
void expectChannelsThatMeetNotJoined(const ZOFRACallsTogether* together, const ZOFRAKernelCall& first,
                                     const ZOFRAKernelCall& apart, double* o, State* st) {
    std::vector<double> y(64, 0.25);
    expectNotJoined(
        together, first, apart,
        {{"output over the other's input",
          callOf(64, 0.0, {o + 128, &st[2], y.data(), y.data(), &st[3], o + 192})},
         {"outputs meet", callOf(64, 0.0, {o + 128, &st[2], y.data(), o + 160, &st[3], y.data()})},
         {"one state for both", callOf(64, 0.0, {o + 128, &st[2], y.data(), o + 192, &st[2], y.data()})}});
}

} // namespace kerneltest
