// Descriptor records of the kernels, one per kernel, with argument counts and write masks.

#include "kernels/ZOFRAHalfBandKernels.h"
#include "kernels/ZOFRAKernels.h"
#include "kernels/ZOFRAOnePoleKernels.h"

namespace zofra {

// Token pasting ties each record to its function: copy becomes zofra::copy, pointing at ZOFRA_copy
// and named "ZOFRA_copy". A const object at namespace scope is local to its source file unless
// declared extern beforehand, so a new kernel also needs an extern declaration in an included
// header.
#define ZOFRA_DESCRIPTOR(name, args, mask)                                                                   \
    const ZOFRAKernelDescriptor name = {ZOFRA_##name, args, mask, "ZOFRA_" #name};

// Bit i of the mask stands for argument i. Mask 3 marks arguments 0 and 1, an output and a state;
// 27 = 1 + 2 + 8 + 16 marks 0, 1, 3 and 4, the same for two channels; 123 marks all of seven
// arguments but number 2.
ZOFRA_DESCRIPTOR(copy, 2, 1)
ZOFRA_DESCRIPTOR(add2, 3, 1)
ZOFRA_DESCRIPTOR(add3, 4, 1)
ZOFRA_DESCRIPTOR(add4, 5, 1)
ZOFRA_DESCRIPTOR(add2i, 2, 1)
ZOFRA_DESCRIPTOR(addcid, 2, 1)
ZOFRA_DESCRIPTOR(add2mul, 3, 1)
ZOFRA_DESCRIPTOR(add3mul, 4, 1)
ZOFRA_DESCRIPTOR(mulc, 2, 1)
ZOFRA_DESCRIPTOR(mul2, 3, 1)
ZOFRA_DESCRIPTOR(mul2addi, 3, 1)
ZOFRA_DESCRIPTOR(div2, 3, 1)
ZOFRA_DESCRIPTOR(abs, 2, 1)
ZOFRA_DESCRIPTOR(max2, 3, 1)
ZOFRA_DESCRIPTOR(max3, 4, 1)
ZOFRA_DESCRIPTOR(max4, 5, 1)
ZOFRA_DESCRIPTOR(min2, 3, 1)
ZOFRA_DESCRIPTOR(min3, 4, 1)
ZOFRA_DESCRIPTOR(min4, 5, 1)
ZOFRA_DESCRIPTOR(mix, 3, 1)
ZOFRA_DESCRIPTOR(mixb, 4, 1)
ZOFRA_DESCRIPTOR(mixbc, 4, 1)
ZOFRA_DESCRIPTOR(fill0, 1, 1)
ZOFRA_DESCRIPTOR(fillc, 1, 1)
ZOFRA_DESCRIPTOR(filld, 2, 1)
ZOFRA_DESCRIPTOR(brakkatk, 3, 3)
ZOFRA_DESCRIPTOR(brakkatkx2, 6, 27)
ZOFRA_DESCRIPTOR(brakkatki, 1, 1)
ZOFRA_DESCRIPTOR(brakkatku, 2, 1)
ZOFRA_DESCRIPTOR(brakkatkc, 1, 1)
ZOFRA_DESCRIPTOR(brakkrls, 3, 3)
ZOFRA_DESCRIPTOR(brakkrlsx2, 6, 27)
ZOFRA_DESCRIPTOR(brakkrlsi, 1, 1)
ZOFRA_DESCRIPTOR(brakkrlsu, 2, 1)
ZOFRA_DESCRIPTOR(brakkrlsc, 1, 1)
ZOFRA_DESCRIPTOR(brakktr, 3, 3)
ZOFRA_DESCRIPTOR(brakktr2, 3, 3)
ZOFRA_DESCRIPTOR(brakkatktr, 7, 123)
ZOFRA_DESCRIPTOR(brakkatktr2, 7, 123)
ZOFRA_DESCRIPTOR(brakktri, 1, 1)
ZOFRA_DESCRIPTOR(brakktrc, 1, 1)
ZOFRA_DESCRIPTOR(brakkenv, 3, 3)
ZOFRA_DESCRIPTOR(brakkenvx2, 7, 27)
ZOFRA_DESCRIPTOR(brakkenv2, 4, 3)
ZOFRA_DESCRIPTOR(brakkenvi, 1, 1)
ZOFRA_DESCRIPTOR(brakkenvc, 1, 1)
ZOFRA_DESCRIPTOR(denorm, 3, 3)
ZOFRA_DESCRIPTOR(denormn, 2, 3)
ZOFRA_DESCRIPTOR(msenc, 4, 3)
ZOFRA_DESCRIPTOR(msdec, 4, 3)
ZOFRA_DESCRIPTOR(meteri, 2, 3)
ZOFRA_DESCRIPTOR(meter, 3, 3)
ZOFRA_DESCRIPTOR(metersub, 4, 7)
ZOFRA_DESCRIPTOR(meter2, 6, 27)
ZOFRA_DESCRIPTOR(metersub2, 7, 91)
ZOFRA_DESCRIPTOR(meterc, 3, 3)
ZOFRA_DESCRIPTOR(metersubc, 4, 7)
ZOFRA_DESCRIPTOR(meterd, 4, 3)
ZOFRA_DESCRIPTOR(metersubd, 5, 7)
ZOFRA_DESCRIPTOR(interp2, 2, 1)
ZOFRA_DESCRIPTOR(decim2, 2, 1)
ZOFRA_DESCRIPTOR(decim2s, 2, 1)
ZOFRA_DESCRIPTOR(tubeampi, 1, 1)
ZOFRA_DESCRIPTOR(tubeampc, 1, 1)
ZOFRA_DESCRIPTOR(tubeamp, 3, 3)
ZOFRA_DESCRIPTOR(tubeampx2, 6, 27)
ZOFRA_DESCRIPTOR(xfadei, 1, 1)
ZOFRA_DESCRIPTOR(xfade, 4, 3)

#undef ZOFRA_DESCRIPTOR

} // namespace zofra

// Descriptors are matched by address, so a copy of a record finds nothing even if its fields are
// equal. Null means that the kernel has no form for running several calls together.
const ZOFRACallsTogether* ZOFRACallsTogetherOf(const ZOFRAKernelDescriptor* descriptor) {
    if (descriptor == &zofra::brakkatktr) return &kZOFRAAttackTransientTogether;
    if (descriptor == &zofra::brakkatktr2) return &kZOFRAAttackTransientInverseTogether;
    if (descriptor == &zofra::brakkenvx2) return &kZOFRAEnvelopePairTogether;
    if (descriptor == &zofra::tubeampx2) return &kZOFRATubeAmpTogether;
    if (descriptor == &zofra::flthp1x2) return &kZOFRAHighPassPairTogether;
    if (descriptor == &zofra::mul2) return &kZOFRAMul2Together;
    if (descriptor == &zofra::abs) return &kZOFRAAbsTogether;
    if (descriptor == &zofra::mixb) return &kZOFRAMixbTogether;
    if (descriptor == &zofra::denorm) return &kZOFRADenormTogether;
    // Of the half-band kernels only the two-channel ones with one or two coefficients a chain,
    // flthbf2x2 and flthbf4x2, give a result here.
    if (const ZOFRACallsTogether* halfBand = zofra::flthbfPairTogether(descriptor)) return halfBand;
    return nullptr;
}

namespace {

// The kernels whose calls touch only their arguments: buffers of sampleCount doubles, and the
// records named here (an argument's index and the record's size).
struct KernelReach {
    const ZOFRAKernelDescriptor* descriptor;
    // Unused places hold -1. The others index the caller's byte array unchecked, so they must stay
    // below the kernel's argument count.
    int8_t record[3];
    // Runs parallel to record; the size beside a -1 is never read.
    size_t recordBytes[3];
};

constexpr size_t kAtk = sizeof(BrakkAtkState), kRls = sizeof(BrakkRlsState), kEnv = sizeof(BrakkEnvState),
                 kTR = sizeof(BrakkTRState), kTube = sizeof(ZOFRATubeState),
                 kOnePole = sizeof(ZOFRAOnePoleState);

// A record argument left out of its row would be reported as a sample buffer, with a size that
// follows the sample count. The row of brakkatktr names arguments 1, 4 and 6, which leaves 0, 2, 3
// and 5 as buffers.
const KernelReach kReaches[] = {
    {&zofra::copy, {-1, -1, -1}, {}},
    {&zofra::add2, {-1, -1, -1}, {}},
    {&zofra::add2mul, {-1, -1, -1}, {}},
    {&zofra::mulc, {-1, -1, -1}, {}},
    {&zofra::mul2, {-1, -1, -1}, {}},
    {&zofra::abs, {-1, -1, -1}, {}},
    {&zofra::mix, {-1, -1, -1}, {}},
    {&zofra::mixb, {-1, -1, -1}, {}},
    {&zofra::msenc, {-1, -1, -1}, {}},
    {&zofra::msdec, {-1, -1, -1}, {}},
    {&zofra::denorm, {1, -1, -1}, {sizeof(ZOFRANoiseState)}},
    {&zofra::brakkatk, {1, -1, -1}, {kAtk}},
    {&zofra::brakkrls, {1, -1, -1}, {kRls}},
    {&zofra::brakkrlsx2, {1, 4, -1}, {kRls, kRls}},
    {&zofra::brakktr, {1, -1, -1}, {kTR}},
    {&zofra::brakkatktr, {1, 4, 6}, {kAtk, kAtk, kTR}},
    {&zofra::brakkatktr2, {1, 4, 6}, {kAtk, kAtk, kTR}},
    {&zofra::brakkenv, {1, -1, -1}, {kEnv}},
    {&zofra::brakkenv2, {1, -1, -1}, {kEnv}},
    {&zofra::brakkenvx2, {1, 4, -1}, {kEnv, kEnv}},
    {&zofra::tubeamp, {1, -1, -1}, {kTube}},
    {&zofra::tubeampx2, {1, 4, -1}, {kTube, kTube}},
    {&zofra::flthp1, {1, -1, -1}, {kOnePole}},
    {&zofra::flthp1x2, {1, 4, -1}, {kOnePole, kOnePole}},
};

} // namespace

// Fills in how many bytes a call reaches from each argument's address. On false the array is left
// untouched, so its contents count only after true.
bool ZOFRACallReach(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount,
                    size_t bytes[ZOFRA_MAX_ARGS]) {
    for (const KernelReach& r : kReaches) {
        if (r.descriptor != descriptor) continue;
        // Every entry is written, those past the argument count with 0. For mul2 at 512 samples,
        // arguments 0 to 2 get 4096 bytes each. A negative count is taken as 0 before the cast,
        // which would otherwise turn it into a huge size.
        for (int32_t a = 0; a < ZOFRA_MAX_ARGS; a++)
            bytes[a] =
                a < descriptor->argCount ? size_t(sampleCount > 0 ? sampleCount : 0) * sizeof(double) : 0;
        // Runs after the loop above because it replaces the buffer size given to record arguments.
        // A record keeps its full size even at a sample count of 0.
        for (int k = 0; k < 3; k++)
            if (r.record[k] >= 0) bytes[r.record[k]] = r.recordBytes[k];
        return true;
    }
    // The kernel is not in the table: its reach is unknown, not empty.
    return false;
}
