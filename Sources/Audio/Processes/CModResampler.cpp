#include "Audio/Processes/CModResampler.h"

#include <algorithm>

#include "Core/CError.h"

namespace mqd {

CError* CModResampler::init() {
    m_isUpsampler = m_definition && m_definition->getAttributeBool(CString("is-upsampler"));
    if (m_definition == nullptr) return nullptr;
    const CString changer(m_isUpsampler ? "shared::audio.modUpsamplerInterpolator"
                                        : "shared::audio.modDownsamplerDecimator");
    if (CError* e = m_definition->findObjectChecked<CAudioProcessDefBase>(m_rateChanger, changer))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = m_definition->findObjectChecked<CAudioProcessDefBase>(
            m_steep, CString("shared::audio.modResamplerFilterSteep")))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = m_definition->findObjectChecked<CAudioProcessDefBase>(
            m_soft, CString("shared::audio.modResamplerFilterSoft")))
        return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

void CModResampler::bindParams() {
    bindParam(0, &m_mode, &m_modeChanged);
    bindParam(1, &m_hostMode, &m_hostModeChanged);
}

CString CModResampler::childName(int32_t position, const char* base) const {
    CString name = m_name ? *m_name : CString();
    name.append(".");
    name.append(base);
    name.append(CString::fromInt(position));
    return name;
}

// Position names: stage k (0 = next to the base rate) holds numbers 2k and 2k + 1, the rate changer
// first for an upsampler, the filter first for a downsampler.
CModResampler::StageParts CModResampler::stageParts(int32_t k) {
    while (m_names.count() < 2 * (k + 1)) {
        const int32_t position = m_names.count();
        m_names.appendNew(childName(position, position % 2 == 0 ? "modInterpDecim" : "modFilter"));
    }
    CAudioProcessDefBase* filter = k == 0 ? m_steep : m_soft;
    return StageParts{{m_rateChanger, filter}, {m_names[2 * k], m_names[2 * k + 1]}};
}

void CModResampler::addStages(int32_t n) {
    // Each stage's two children are taken (built or unparked) in the order the chain names them,
    // stage by stage from the base rate; then all of them go in at once: after an upsampler's
    // chain, in front of a downsampler's (the furthest stage first, each one filter first).
    Entry* entries[2 * kMaxStages];
    const int32_t from = stageCount();
    n = std::min(n, kMaxStages);
    for (int32_t k = 0; k < n; k++) {
        const StageParts parts = stageParts(from + k);
        for (int32_t c = 0; c < 2; c++) {
            Entry* e = takeEntry(*parts.name[c], parts.definition[c], -1);
            if (m_isUpsampler)
                entries[2 * k + c] = e;
            else
                entries[2 * (n - 1 - k) + (1 - c)] = e;
        }
    }
    insertChildren(m_isUpsampler ? childCount() : 0, entries, 2 * n);
}

void CModResampler::removeStages(int32_t n) {
    // The stages furthest from the base rate: the end of an upsampler's chain, the start of a
    // downsampler's; all of them are unlinked at once.
    if (m_isUpsampler)
        removeChildren(childCount() - 2 * n, 2 * n);
    else
        removeChildren(0, 2 * n);
}

void CModResampler::prepareAhead(int32_t) {
    if (stageCount() != 0 || m_rateChanger == nullptr) return;
    const CAudioPortRecord* input = findPort(0);
    const int32_t channels = input ? input->m_channelCount : 0;
    for (int32_t k = 0; k < kMaxStages; k++) {
        const StageParts parts = stageParts(k);
        for (int32_t c = 0; c < 2; c++)
            buildParked(*parts.name[c], parts.definition[c], -1, channels);
    }
    // Linked in and out once, the stages keep the link records and rings that join them to the
    // chain for the change that takes them back.
    addStages(kMaxStages);
    removeStages(kMaxStages);
}

void CModResampler::update() {
    const int32_t host = std::clamp(roundHalfAway(readValue(m_hostMode, 0, 0, 0.0)), 0, 3);
    const int32_t mode = std::clamp(roundHalfAway(readValue(m_mode, 0, 0, 1.0)), 0, 4);
    const int32_t stages = mode != 0 ? mode - 1 : host;
    if (stageCount() > stages) removeStages(stageCount() - stages);
    if (stageCount() < stages) addStages(stages - stageCount());
}

// A chain (CModProcessSeq) whose stages its oversampling setting chooses, in its update only.
bool CModResampler::runsFromPlan() const {
    return ownPlanClass(typeid(CModResampler));
}

} // namespace mqd
