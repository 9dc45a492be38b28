/*
 * Turns generator-made filter sections into a chain of kernel stages per worker and runs each
 * channel's block through that chain. prepare binds parameters and finds the generator array;
 * setupModule empties a worker and asks for a full generation; applyModule restarts or regenerates
 * the stages; processModule and processModulePair run them. m_design and m_stages run in parallel:
 * the section at a position holds the coefficients and the stage there holds the kernels and the
 * running state. The design has to outlive generation, because reset and a full update initialise
 * the stages from it again. Parameter names and the generator array are kept on the process, so
 * later workers reuse what the first one stored.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Filters/CAudioFilterGenArray.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Processes/CModBrakkStage.h"
#include "Audio/Processes/ModuleSupport.h"
#include "Core/CError.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAHalfBandKernels.h"
#include "kernels/ZOFRABiquadKernels.h"
#include "kernels/ZOFRAOnePoleKernels.h"

namespace mqd {

CModFilterIIRModule::~CModFilterIIRModule() {
    dropStages();
    m_design.clear();
}

// With an owner the shared list is used, which takes for granted that the owner is a
// CModFilterIIR.
const CAudioFilterParamNames& CModFilterIIRModule::names() const {
    return m_owner ? static_cast<const CModFilterIIR*>(m_owner)->m_paramNames : m_names;
}

// Everything a worker needs to know once, before it is first placed: the generator array and
// the generator's parameters by name (the same for every worker of the process: the first worker
// writes them where the process keeps them for all).
void CModFilterIIRModule::prepare() {
    // The binding at key 0 raises the index flag and the generator parameters raise the other one.
    // The flags only decide whether regenerate runs; it compares the values itself.
    m_changedFlags[0] = &m_indexChanged;
    if (m_owner) m_owner->regModuleParam(0, &m_params[0]);
    if (m_definition == nullptr) return;
    auto* owner = static_cast<CModFilterIIR*>(m_owner);
    // Set after a failed search too, so later workers of the process take over the null array
    // without searching or tracing again.
    if (owner && owner->m_genArrayLooked) {
        m_array = owner->m_genArray;
    } else {
        // A process of this definition that found the array before saves the path's walk.
        if (m_definition->m_lookedUpSet.load(std::memory_order_acquire))
            m_array =
                static_cast<CAudioFilterGenArray*>(m_definition->m_lookedUp.load(std::memory_order_relaxed));
        else if (CError* e = m_definition->findObjectByAttr(m_array, CString("gen-array"), false)) {
            CError::logAndDelete(e);
            m_array = nullptr;
        }
        if (m_array == nullptr)
            writeTraceLine("The 'gen-array' '%s' not found in '%s'.",
                           m_definition->getAttributeString(CString("gen-array")).narrowText(),
                           m_processName ? m_processName->narrowText() : "");
        else if (!m_definition->m_lookedUpSet.load(std::memory_order_relaxed)) {
            // The pointer is stored before the flag, and the flag with release order. A thread
            // that reads the flag as set with acquire order therefore also sees the pointer,
            // although that is read relaxed. Only a found array is published on the definition;
            // after a failure another process searches for itself.
            m_definition->m_lookedUp.store(m_array, std::memory_order_relaxed);
            m_definition->m_lookedUpSet.store(true, std::memory_order_release);
        }
        if (owner) {
            owner->m_genArray = m_array;
            owner->m_genArrayLooked = 1;
        }
    }
    CAudioFilterParamNames& names = owner ? owner->m_paramNames : m_names;
    // Taken before the loop, since the loop itself fills the list: the first worker enters every
    // name, later ones only append their bindings.
    const bool named = names.count() > 0;
    for (auto& node : m_definition->m_allocs) {
        const CString& name = node.value->m_paramName;
        if (name == "count" || name == "index" || name == "points") continue;
        if (node.key < 0 || node.key >= CAudioModule::kMaxParams) continue;
        // The stored number is the position in m_genParams and so in the value array given to the
        // generator, not the parameter's key. With index at key 0, and two generator parameters at
        // keys 1 and 2, these get positions 0 and 1.
        if (!named) names.findOrInsert(name)->value = m_genParams.count();
        m_changedFlags[node.key] = &m_paramsChanged;
        CAudioParamBinding* binding = nullptr;
        if (m_owner) m_owner->regModuleParam(node.key, &binding);
        m_genParams.append(binding);
    }
}

// Each state goes back to the context it was taken from, which the stage remembers for this
// purpose.
void CModFilterIIRModule::dropStages() {
    for (const Stage& s : m_stages)
        if (s.state != ZOFRA_NO_BUFFER && s.context) s.context->releaseBuffer(s.state);
    m_stages.clear();
}

void CModFilterIIRModule::resetStages() {
    m_design.clear();
    dropStages();
}

// A section that already has a buffer lends it. Otherwise the a values and then the b values are
// packed into a new one: three a and two b give a count of 5 in 40 bytes, with b starting at
// position 3. An empty section still gets room for one value, while its count stays 0.
ZOFRABufferHandle CModFilterIIRModule::coefficients(const ZOFRAFilterSection* s, int32_t& count,
                                                    bool& temporary) {
    if (s->bufferHandle != ZOFRA_NO_BUFFER) {
        count = s->bufferCount;
        temporary = false;
        return s->bufferHandle;
    }
    count = s->a.count() + s->b.count();
    temporary = true;
    const ZOFRABufferHandle h = m_context->newBuffer(std::max(count, 1) * 8);
    double* d = m_context->bufferSamples(h);
    int32_t k = 0;
    for (double v : s->a)
        d[k++] = v;
    for (double v : s->b)
        d[k++] = v;
    return h;
}

// Gives the existing stages new state records initialised from the stored design, without asking
// the generator. The loop stops at the shorter of the two lists.
void CModFilterIIRModule::reinitialise() {
    for (int32_t i = 0; i < m_design.sections.count() && i < m_stages.count(); i++) {
        Stage& st = m_stages[i];
        int32_t count = 0;
        bool temporary = false;
        const ZOFRABufferHandle c = coefficients(m_design.sections[i], count, temporary);
        // The old record has to be released before st.context is overwritten, or it would go back
        // to the wrong context.
        if (st.state != ZOFRA_NO_BUFFER) st.context->releaseBuffer(st.state);
        st.context = m_context;
        st.state = m_context->takeRecord(st.kernels.stateSize);
        m_context->issueCallWithConstant(st.kernels.initKernel, count, m_sampleRate, st.state, c);
        if (temporary) m_context->releaseBuffer(c);
    }
}

// Makes the design from m_values and brings the stages in line with it. A position that already
// has a stage gets the update kernel on its existing state record, so it goes on from there; a
// position beyond the list gets a new record and the init kernel.
void CModFilterIIRModule::generate() {
    m_design.clear();
    m_generator->generate(&m_design, m_sampleRate, m_values.data(), m_values.count(), names(), m_context,
                          nullptr);
    m_generatedRate = m_sampleRate;
    if (m_design.sections.isEmpty()) return;
    // Checked for all sections before any stage is touched: one section without a kernel set drops
    // the whole chain, and the channel then passes through.
    for (const ZOFRAFilterSection* s : m_design.sections) {
        if (s->kernelSet == nullptr) {
            resetStages();
            return;
        }
    }
    for (int32_t i = 0; i < m_design.sections.count(); i++) {
        const ZOFRAFilterSection* s = m_design.sections[i];
        int32_t count = 0;
        bool temporary = false;
        const ZOFRABufferHandle c = coefficients(s, count, temporary);
        if (i >= m_stages.count()) {
            Stage st{ZOFRA_NO_BUFFER, m_context, *s->kernelSet};
            st.state = m_context->takeRecord(st.kernels.stateSize);
            m_stages.append(st);
            m_context->issueCallWithConstant(st.kernels.initKernel, count, m_sampleRate, st.state, c);
        } else {
            // The update runs the kernels stored with the stage, not those of the new section.
            // This relies on regenerate dropping the stages when the generator index changes.
            const Stage& st = m_stages[i];
            m_context->issueCallWithConstant(st.kernels.updateKernel, count, m_sampleRate, st.state, c);
        }
        if (temporary) m_context->releaseBuffer(c);
    }
}

// Compares the current settings with those of the last generation and calls generate only on a
// difference. If the parameters hold no values yet, it returns before m_fullGeneration is cleared,
// so the full generation stays due.
void CModFilterIIRModule::regenerate() {
    if (!canGenerate()) return;
    const int32_t index = brakkRound(valueOf(m_params[0], 0.0));
    bool changedSet = false;
    // A new sample rate (also a new oversampling factor) needs coefficients for that rate.
    if (m_generatedRate != 0.0 && m_generatedRate != m_sampleRate) changedSet = true;
    // The first pass after setup fills m_values with one entry per generator parameter, which the
    // comparison in the other branch depends on.
    if (m_fullGeneration) {
        m_fullGeneration = 0;
        m_index = index;
        m_generator = m_array->getGenerator(index);
        m_values.clear();
        for (const CAudioParamBinding* b : m_genParams)
            m_values.append(valueOf(b, 0.0));
        changedSet = true;
    } else {
        if (index != m_index) {
            m_index = index;
            m_generator = m_array->getGenerator(index);
            // Another generator may make other kinds of sections, so the old stages must go first;
            // generate then initialises new ones instead of updating.
            resetStages();
            changedSet = true;
        }
        for (int32_t i = 0; i < m_genParams.count(); i++) {
            const double v = valueOf(m_genParams[i], 0.0);
            // Written as a negated equality so that a NaN counts as changed.
            if (!(v == m_values[i])) {
                m_values[i] = v;
                changedSet = true;
            }
        }
    }
    if (m_generator == nullptr) {
        resetStages();
    } else if (changedSet) {
        generate();
    }
}

// Works on local values and leaves m_values, m_index and m_fullGeneration alone, so the worker's
// first regenerate still does its full generation.
void CModFilterIIRModule::prepareDesign() {
    if (!canGenerate() || !m_design.sections.isEmpty()) return;
    CAudioFilterGen* generator = m_array->getGenerator(brakkRound(valueOf(m_params[0], 0.0)));
    if (generator == nullptr) return;
    CArray<double, 4> values;
    for (const CAudioParamBinding* b : m_genParams)
        values.append(valueOf(b, 0.0));
    generator->generate(&m_design, m_sampleRate, values.data(), values.count(), names(), m_context, nullptr);
    m_design.clear();
}

void CModFilterIIR::prepareAhead(int32_t channels) {
    CAudioProcessTerminalBase::prepareAhead(channels);
    for (int32_t i = 0; i < m_workers.spareCount(); i++)
        static_cast<CModFilterIIRModule*>(m_workers.spare(i))->prepareDesign();
}

// Answers false only for a worker known to be empty at any rate; a pending full generation, no
// generation so far or a missing generator all give true.
bool CModFilterIIR::settingsFollowRate(const CAudioModule* worker) const {
    const auto* w = static_cast<const CModFilterIIRModule*>(worker);
    // Its last generation made the empty design (and dropped any stages) from the same values.
    const bool emptyAtAnyRate = !w->m_fullGeneration && w->m_generatedRate != 0.0 && w->m_generator &&
                                !w->m_generator->designFollowsRate() && w->m_design.sections.isEmpty() &&
                                w->m_stages.isEmpty();
    return !emptyAtAnyRate;
}

void CModFilterIIR::setupModule(CModFilterIIRModule* w) {
    w->resetStages();
    w->m_fullGeneration = 1;
}

// A full update first restarts the existing stages from the stored design. Regenerating
// afterwards, even with no flag raised, is what lets a changed sample rate be noticed. Right after
// setupModule the design is empty and the restart is skipped.
void CModFilterIIR::applyModule(CModFilterIIRModule* w) {
    if (w->m_fullUpdate && !w->m_design.sections.isEmpty()) w->reinitialise();
    if (w->m_indexChanged || w->m_paramsChanged || w->m_fullUpdate) w->regenerate();
    w->m_indexChanged = 0;
    w->m_paramsChanged = 0;
}

void CModFilterIIR::processModule(CModFilterIIRModule* w) {
    if (w->m_stages.isEmpty()) {
        passBuffer(w, 0, w->input(0));
        return;
    }
    const int32_t F = w->m_blockFrames;
    const ZOFRABufferHandle first = w->input(0);
    ZOFRABufferHandle current = first;
    for (const CModFilterIIRModule::Stage& st : w->m_stages) {
        const ZOFRABufferHandle next = m_context->newBuffer(F * 8);
        m_context->issueCall(st.kernels.processKernel, F, next, st.state, current);
        // Intermediate buffers are released once the next stage has been issued, but never the
        // input, which this loop did not create. With three stages, three buffers are made, two
        // are released and the last becomes the channel's output.
        if (current != first) m_context->releaseBuffer(current);
        current = next;
    }
    CAudioChannelData& c = w->m_channels[0];
    if (c.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(c.handle);
    c.handle = current;
}

namespace {

// The kernel that runs one stage of two channels side by side, or null where there is none.
const ZOFRAKernelDescriptor* stagePairKernel(const ZOFRAKernelDescriptor* single) {
    if (single == &zofra::flthp1) return &zofra::flthp1x2;
    if (const ZOFRAKernelDescriptor* halfBand = zofra::flthbfPairOf(single)) return halfBand;
    return ZOFRABiquadPairKernel(single);
}

} // namespace

// All conditions are tested before the first buffer is made, so a false return leaves both workers
// untouched.
bool CModFilterIIR::processModulePair(CModFilterIIRModule* a, CModFilterIIRModule* b) {
    // Two channels with sections of the same kinds (first-order high-pass, or biquads of one
    // shape, stage by stage): each stage's recurrences side by side in one call, with the results
    // of processModule on each.
    const int32_t count = a->m_stages.count();
    if (count == 0 || b->m_stages.count() != count || a->m_blockFrames != b->m_blockFrames) return false;
    for (int32_t k = 0; k < count; k++) {
        const ZOFRAKernelDescriptor* pair = stagePairKernel(a->m_stages[k].kernels.processKernel);
        if (pair == nullptr || pair != stagePairKernel(b->m_stages[k].kernels.processKernel)) return false;
        if (!m_context->holdsData(a->m_stages[k].state) || !m_context->holdsData(b->m_stages[k].state))
            return false;
    }
    const ZOFRABufferHandle inA = a->input(0), inB = b->input(0);
    if (!m_context->holdsData(inA) || !m_context->holdsData(inB)) return false;
    const int32_t F = a->m_blockFrames;
    ZOFRABufferHandle currentA = inA, currentB = inB;
    for (int32_t k = 0; k < count; k++) {
        const CModFilterIIRModule::Stage& sa = a->m_stages[k];
        const CModFilterIIRModule::Stage& sb = b->m_stages[k];
        const ZOFRABufferHandle nextA = m_context->newBuffer(F * 8), nextB = m_context->newBuffer(F * 8);
        // If either new buffer holds no data, this stage runs as two single calls; the states and
        // results carry on the same way into the next stage.
        if (m_context->holdsData(nextA) && m_context->holdsData(nextB)) {
            m_context->issueCall(stagePairKernel(sa.kernels.processKernel), F, nextA, sa.state, currentA,
                                 nextB, sb.state, currentB);
        } else {
            m_context->issueCall(sa.kernels.processKernel, F, nextA, sa.state, currentA);
            m_context->issueCall(sb.kernels.processKernel, F, nextB, sb.state, currentB);
        }
        if (currentA != inA) m_context->releaseBuffer(currentA);
        if (currentB != inB) m_context->releaseBuffer(currentB);
        currentA = nextA;
        currentB = nextB;
    }
    for (auto [w, next] : {std::pair{a, currentA}, std::pair{b, currentB}}) {
        CAudioChannelData& c = w->m_channels[0];
        if (c.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(c.handle);
        c.handle = next;
    }
    return true;
}

void CModFilterIIR::reset() {
    // Every current worker's sections start again from rest with their coefficients.
    for (CAudioTerminalGroup* g : m_groups)
        if (auto* w = static_cast<CModFilterIIRModule*>(g->worker)) w->reinitialise();
    CAudioProcessTerminalBase::reset();
}

// Its kernels keep the sections' running values in their records; coefficients written outside a
// kernel refuse the recording (coefficients).
bool CModFilterIIR::runsFromPlan() const {
    return ownPlanClass(typeid(CModFilterIIR));
}

} // namespace mqd
