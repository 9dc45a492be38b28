/*
 * Designs one biquad section from frequency, gain and bandwidth, and holds the two helpers that
 * other biquad generators share. Control runs from the parameter lookup through the design and its
 * normalisation to the append, and a failure at either check ends it with no section added. The
 * design step also returns a shape, which selects the processing kernel.
 */
#include "Filters/CAudioFilterRBJGen.h"

#include "Filters/FilterDesignMath.h"
#include "kernels/CZOFRAFilterWorkspace.h"
#include "kernels/ZOFRABiquadKernels.h"

namespace mqd {

void appendBiquadSection(ZOFRAFilterDesign* design, CZOFRAContext* context, int32_t shape,
                         const double coefficients[5]) {
    // Ordered by shape, because the same number also offsets the section's kind: shape 2 gives
    // fltbiqhp and ZOFRA_FILTER_KIND_BIQUAD_FIRST + 2. A new shape needs an entry here and a wider
    // range check below.
    static const ZOFRAKernelDescriptor* const processKernels[] = {
        &zofra::fltbiqcommon, &zofra::fltbiqlp, &zofra::fltbiqhp, &zofra::fltbiqbp, &zofra::fltbiqnotch};
    // An unknown shape falls back before either use, so the kernel and the kind still agree.
    if (shape < 0 || shape > 4) shape = BIQUAD_SHAPE_COMMON;
    const ZOFRAFilterKernelSet kernels = {&zofra::fltbiqi, &zofra::fltbiqu, processKernels[shape],
                                          ZOFRA_BIQUAD_STATE_SIZE};
    ZOFRAFilterSection* section =
        ZOFRAAppendFilterSection(design, context, ZOFRA_FILTER_KIND_BIQUAD_FIRST + shape, kernels);
    section->a.append(coefficients[0]);
    section->a.append(coefficients[1]);
    section->a.append(coefficients[2]);
    section->b.append(coefficients[3]);
    section->b.append(coefficients[4]);
}

bool findBiquadParams(const CAudioFilterParamNames& paramNames, const double* params, int32_t paramCount,
                      double sampleRate, double& freq, double& gain, double& bw) {
    // Exactly half the rate is accepted: at 48000 Hz, 24000 passes and 24001 does not. On false,
    // freq may already be written while gain and bw are not, so callers must not use the outputs.
    if (!CAudioFilterGen::findParam(paramNames, params, paramCount, "freq", freq) || 2.0 * freq > sampleRate)
        return false;
    // Gain and bandwidth are required whatever the filter type, since this helper is not told the
    // type; a low-pass without "gain" yields no section.
    return CAudioFilterGen::findParam(paramNames, params, paramCount, "gain", gain) &&
           CAudioFilterGen::findParam(paramNames, params, paramCount, "bw", bw);
}

CObject* CAudioFilterRBJGen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterRBJGen();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterRBJGen::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    type = getAttributeInt(CString("type"));
    if (type < 0 || type >= RBJ_TYPE_COUNT)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttributeString(CString("type")));
    isQ = getAttributeBool(CString("is-q"));
    isType2 = getAttributeBool(CString("is-type2"));
    isInverted = getAttributeBool(CString("is-inverted"));
    return nullptr;
}

void CAudioFilterRBJGen::generate(ZOFRAFilterDesign* design, double sampleRate, const double* params,
                                  int32_t paramCount, const CAudioFilterParamNames& paramNames,
                                  CZOFRAContext* context, const double*) const {
    double freq, gain, bw;
    if (!findBiquadParams(paramNames, params, paramCount, sampleRate, freq, gain, bw)) return;
    BiquadDesign d;
    // The shape has to travel with the coefficients to the append, as it decides which kernel will
    // process them.
    const BiquadShape shape = designRBJ(type, isQ, isType2, isInverted, sampleRate, freq, gain, bw, d);
    double coefficients[5];
    // A design that divides by zero (frequency 0, gain <= 0, bandwidth 0 ...) must not reach a
    // filter state: it would turn the module's output into NaN for good.
    if (!normaliseBiquad(d, coefficients)) return;
    appendBiquadSection(design, context, shape, coefficients);
}

} // namespace mqd
