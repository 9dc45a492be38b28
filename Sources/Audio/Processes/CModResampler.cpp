#include "Audio/Processes/CModResampler.h"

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

void CModResampler::addStage() {
    const int32_t n = childCount();
    const StageParts parts = stageParts(n / 2);
    if (m_isUpsampler) {
        insertChild(n, *parts.name[0], parts.definition[0], -1);
        insertChild(n + 1, *parts.name[1], parts.definition[1], -1);
    } else {
        insertChild(0, *parts.name[0], parts.definition[0], -1);
        insertChild(0, *parts.name[1], parts.definition[1], -1);
    }
}

void CModResampler::removeStage() {
    if (m_isUpsampler) {
        removeChild(childCount() - 1);
        removeChild(childCount() - 1);
    } else {
        removeChild(0);
        removeChild(0);
    }
}

void CModResampler::update() {
    const int32_t host = std::clamp(roundHalfAway(readValue(m_hostMode, 0, 0, 0.0)), 0, 3);
    const int32_t mode = std::clamp(roundHalfAway(readValue(m_mode, 0, 0, 1.0)), 0, 4);
    const int32_t stages = mode != 0 ? mode - 1 : host;
    while (stageCount() > stages)
        removeStage();
    while (stageCount() < stages)
        addStage();
}

} // namespace mqd
