#include "Audio/Processes/CModFilterFIR.h"

#include <cstring>
#include <utility>

#include "Filters/CAudioFilterGen.h"
#include "Filters/CAudioFilterGenArray.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Core/CError.h"
#include "kernels/CZOFRAConvolver.h"
#include "kernels/ZOFRAFilterDesign.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

namespace {

constexpr int32_t kCount = 0, kIndex = 1, kLatency = 2, kFixSr = 3;

bool isOwnParam(const CString& name) {
    return name.equals("count") || name.equals("index") || name.equals("latency") || name.equals("fixsr");
}

} // namespace

CModFilterFIRModule::~CModFilterFIRModule() {
    releaseConvolver();
}

void CModFilterFIRModule::releaseConvolver() {
    delete convolver;
    convolver = nullptr;
    if (taps != ZOFRA_NO_BUFFER && m_context) m_context->releaseBuffer(taps);
    taps = ZOFRA_NO_BUFFER;
    tapCount = 0;
}

// A value for the worker's group (group 0 for single-group bindings) at an element; the fallback
// when the storage is not set up.
double CModFilterFIR::valueAt(const CModFilterFIRModule* w, const CAudioParamBinding* b, int32_t element,
                              double fallback) const {
    if (b == nullptr || !b->storage.isSet()) return fallback;
    return readValue(b, b->isGroup0 ? 0 : w->m_group, b->isElement0 ? 0 : element, fallback);
}

void CModFilterFIR::readDefinition() {
    if (m_definitionRead) return;
    m_definitionRead = true;
    const CString& path = m_definition->getAttributeString(CString("gen-array"));
    if (!path.isEmpty()) {
        CAudioFilterGenArray* found = nullptr;
        if (CError* e = m_definition->findObjectChecked<CAudioFilterGenArray>(found, path)) {
            CError::logAndDelete(e);
            found = nullptr;
        }
        m_generators = found;
    }
    for (auto& node : m_definition->m_allocs) {
        const CString& name = node.value->m_paramName;
        if (isOwnParam(name)) continue;
        if (node.key < 0 || node.key >= CAudioModule::kMaxParams) continue;
        m_genParamDefs.append({node.key, &name});
    }
}

void CModFilterFIR::bindGenerators(CModFilterFIRModule* w) {
    if (!w->bindPending) return;
    w->bindPending = false;
    // The workers of a process (its channels) share the definition: it is read once.
    readDefinition();
    w->generators = m_generators;
    if (w->generators == nullptr) {
        const CString& path = m_definition->getAttributeString(CString("gen-array"));
        writeTraceLineFor(m_name ? *m_name : CString::emptyString, "The 'gen-array' '%s' not found in '%s'.",
                          path.narrowText(), m_name ? m_name->narrowText() : "");
    }
    for (const GenParamDef& d : m_genParamDefs) {
        w->names.findOrInsert(*d.name)->value = w->genParams.count();
        w->m_changedFlags[d.key] = &w->genChanged;
        CAudioParamBinding* b = nullptr;
        regModuleParam(d.key, &b);
        w->genParams.append(b);
    }
}

void CModFilterFIR::setupModule(CModFilterFIRModule* w) {
    bindGenerators(w);
}

void CModFilterFIR::applyModule(CModFilterFIRModule* w) {
    const int32_t before = w->m_channels[0].latency;
    generate(w);
    // A new latency goes out with a new output layout, also when applied in place.
    if (w->m_channels[0].latency != before) m_channelsChanged = 1;
}

void CModFilterFIR::generate(CModFilterFIRModule* w) {
    // The convolver of the taps this pass makes again is kept (see below); any other is dropped.
    w->m_channels[0].latency = w->m_latency;
    if (w->generators == nullptr) {
        w->releaseConvolver();
        return;
    }
    for (const CAudioParamBinding* b : w->genParams)
        if (b == nullptr || !b->storage.isSet()) {
            w->releaseConvolver();
            return;
        }
    const int32_t stack = w->m_stackIndex;
    const int32_t n = roundHalfAway(valueAt(w, w->m_params[kCount], stack, 1.0));
    ZOFRAFilterDesign design;
    // Working arrays from the block allocator (its reserve on an audio thread), never the C heap.
    CArray<double, 4> values;
    values.resize(w->genParams.count() + 1);
    for (int32_t i = 0; i < n; i++) {
        const int32_t k = roundHalfAway(valueAt(w, w->m_params[kIndex], stack + i, 0.0));
        CAudioFilterGen* gen = w->generators->getGenerator(k);
        if (gen == nullptr) continue;
        for (int32_t j = 0; j < w->genParams.count(); j++)
            values[j] = valueAt(w, w->genParams[j], stack + i, 0.0);
        const double rate =
            valueAt(w, w->m_params[kFixSr], stack + i, 0.0) >= 0.5 ? kFixedRate : w->m_sampleRate;
        gen->generate(&design, rate, values.data(), w->genParams.count(), w->names, m_context, nullptr);
    }
    // The feed-forward sections, combined into one filter by convolving their taps.
    CArray<double, 4> taps;
    bool any = false;
    for (ZOFRAFilterSection* s : design.sections) {
        if (s->kernelSet != nullptr || !s->b.isEmpty()) continue;
        if (!any) {
            taps = s->a;
            any = true;
            continue;
        }
        if (taps.isEmpty() || s->a.isEmpty()) {
            taps.clear();
            continue;
        }
        CArray<double, 4> out;
        out.resize(taps.count() + s->a.count() - 1); // zeros
        for (int32_t x = 0; x < taps.count(); x++)
            for (int32_t y = 0; y < s->a.count(); y++)
                out[x + y] += taps[x] * s->a[y];
        taps = std::move(out);
    }
    // No feed-forward section, or one without taps: the channel passes unchanged.
    if (!any || taps.isEmpty()) {
        w->releaseConvolver();
        return;
    }
    const int32_t e = std::clamp(roundHalfAway(valueAt(w, w->m_params[kLatency], stack, 7.0)), 5, 14);
    // The same taps at the same block (settings applied again, a part taken back into use): the
    // convolver starts again as a new plan of them would, without transforming them again.
    if (w->convolver != nullptr && w->block == (1 << e) && w->tapCount == taps.count() &&
        std::memcmp(m_context->bufferData(w->taps), taps.data(), size_t(taps.count()) * 8) == 0) {
        w->convolver->restart();
        w->m_channels[0].latency = w->m_latency + design.latency + w->block;
        return;
    }
    w->releaseConvolver();
    w->block = 1 << e;
    w->tapCount = taps.count();
    w->taps = m_context->newBuffer(int64_t(taps.count()) * 8);
    std::memcpy(m_context->bufferData(w->taps), taps.data(), size_t(taps.count()) * 8);
    ZOFRATapChunk chunk{m_context, w->taps, w->tapCount, nullptr};
    ZOFRATapList list{w->tapCount, &chunk};
    w->convolver = new CZOFRAConvolver();
    // The channels of a process mostly share one design: a channel whose taps another channel
    // already holds copies that convolver's transformed partitions, which spares the transforms
    // (most of the work when Lin-Phase is switched on while audio runs).
    const CModFilterFIRModule* like = sameTaps(w);
    const bool planned = like != nullptr ? w->convolver->planLike(m_context, *like->convolver)
                                         : w->convolver->plan(m_context, w->block, &list);
    if (!planned) {
        w->releaseConvolver();
        return;
    }
    w->m_channels[0].latency = w->m_latency + design.latency + w->block;
}

// Another worker of this process whose convolver holds the taps `w` was just given, at its block.
const CModFilterFIRModule* CModFilterFIR::sameTaps(const CModFilterFIRModule* w) const {
    const unsigned char* taps = m_context->bufferData(w->taps);
    if (taps == nullptr) return nullptr;
    for (int32_t i = 0; i < groupCount(); i++) {
        const auto* o = static_cast<const CModFilterFIRModule*>(group(i)->worker);
        if (o == nullptr || o == w || o->convolver == nullptr || o->convolver->groups.isEmpty()) continue;
        if (o->block != w->block || o->tapCount != w->tapCount || o->taps == ZOFRA_NO_BUFFER) continue;
        const unsigned char* theirs = m_context->bufferData(o->taps);
        if (theirs != nullptr && std::memcmp(theirs, taps, size_t(w->tapCount) * 8) == 0) return o;
    }
    return nullptr;
}

void CModFilterFIR::processModule(CModFilterFIRModule* w) {
    CAudioChannelData& out = w->m_channels[0];
    const ZOFRABufferHandle in = w->input(0);
    if (w->convolver == nullptr) {
        if (in != ZOFRA_NO_BUFFER) m_context->addBufferRef(in);
        if (out.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(out.handle);
        out.handle = in;
        return;
    }
    const ZOFRABufferHandle o = w->newOutput(0);
    if (w->m_blockFrames <= 0) return;
    w->convolver->start(in);
    m_context->vetoPlan(); // its partitions turn over from block to block
    w->convolver->process(in, o, w->m_blockFrames);
}

void CModFilterFIR::reset() {
    // Convolution history starts again, with the current filters' transformed taps kept.
    for (int32_t i = 0; i < groupCount(); i++) {
        auto* w = static_cast<CModFilterFIRModule*>(group(i)->worker);
        if (w == nullptr || w->convolver == nullptr) continue;
        w->convolver->restart();
    }
    CAudioProcessTerminalBase::reset();
}

// A worker that convolves turns its partitions over from block to block outside any kernel and
// refuses the recording (processModule); one without taps hands its input on.
bool CModFilterFIR::runsFromPlan() const {
    return ownPlanClass(typeid(CModFilterFIR));
}

} // namespace mqd
