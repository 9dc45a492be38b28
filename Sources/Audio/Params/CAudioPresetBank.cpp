/*
 * Manages an owning list of preset objects and moves whole banks in and out of streams. Each
 * preset reads and writes its own record; the bank adds its name and the count in front. Assigning
 * and reading reuse the preset objects already in the list as far as they go, so pointers to those
 * stay valid while their content changes.
 */
#include "Audio/Params/CAudioPresetBank.h"

#include "Audio/Params/CAudioParamStreamIO.h"
#include "Audio/Params/CAudioRecordContainer.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Core/CPosInputStream.h"

namespace mqd {

namespace {
// A preset record holds at least its name length and its entry count.
constexpr int64_t kMinPresetBytes = 8;
} // namespace

void CAudioPresetBank::setPresetCount(int32_t n) {
    if (n < 0) n = 0;
    m_presets.reserve(n);
    // Growing is done by this loop and shrinking by the resize after it: from 2 to 4 two empty
    // presets are appended, from 5 to 3 the loop does nothing and the last two are cut off.
    while (m_presets.count() < n)
        m_presets.append(new CAudioPreset());
    m_presets.resize(n);
}

void CAudioPresetBank::assign(const CAudioPresetBank& other) {
    if (this == &other) return;
    m_name = other.m_name;
    setPresetCount(other.m_presets.count());
    for (int32_t i = 0; i < other.m_presets.count(); i++)
        m_presets[i]->assign(*other.m_presets[i]);
}

void CAudioPresetBank::shareEntries() {
    for (CAudioPreset* p : m_presets)
        p->shareEntries();
}

void CAudioPresetBank::swap(CAudioPresetBank& other) {
    CArray<CAudioPreset*, 4, true> tmp(std::move(m_presets));
    m_presets = std::move(other.m_presets);
    other.m_presets = std::move(tmp);
    CString name(std::move(m_name));
    m_name = std::move(other.m_name);
    other.m_name = std::move(name);
}

CError* CAudioPresetBank::write(COutputStream& stream) const {
    CError* e = stream.writeString(m_name);
    if (!e) e = stream.writeInt(m_presets.count());
    for (int32_t i = 0; i < m_presets.count() && !e; i++)
        e = m_presets[i]->write(stream);
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

CError* CAudioPresetBank::read(CInputStream& stream) {
    CString name;
    int32_t count = 0;
    CError* e = stream.readString(name);
    if (!e) e = CAudioParamStreamIO::readCount(stream, count);
    if (e) return MQD_ANNOTATE(e, CString::emptyString);
    if (CPosInputStream* pos = dynamic_cast<CPosInputStream*>(&stream)) {
        int64_t at = 0;
        int64_t size = 0;
        // A count of 100 needs at least 800 bytes, so it is refused when 500 are left. A stream
        // without a position skips this test, and a count that is too large then fails at the
        // first preset that cannot be read.
        if (!pos->getPosition(at) && !pos->getSize(size) && int64_t(count) * kMinPresetBytes > size - at)
            return MQD_ERROR(
                CString::emptyString,
                "@mqdstr_CAudioPresetBank_read_TooManyPresets Bank of %1 presets is longer than its data.",
                CString::fromInt(count));
    }
    // The presets are read into a bank of their own, which replaces the content only when all of
    // it has been read. Presets that exist keep their objects and take the new content.
    CAudioPresetBank loaded;
    for (int32_t i = 0; i < count; i++) {
        CAudioPreset* p = new CAudioPreset();
        // Appended before it is read, so that `loaded` owns the preset and deletes it if the read
        // fails.
        loaded.m_presets.append(p);
        if ((e = p->read(stream))) return MQD_ANNOTATE(e, CString::emptyString);
    }
    m_name = name;
    // With 5 presets here and 3 in the record, three are swapped and two deleted; with 2 here and
    // 4 in the record, two are swapped and the last two objects move over from `loaded`.
    const int32_t keep = m_presets.count() < count ? m_presets.count() : count;
    for (int32_t i = 0; i < keep; i++)
        m_presets[i]->swap(*loaded.m_presets[i]);
    m_presets.resize(keep);
    for (int32_t i = keep; i < count; i++) {
        m_presets.append(loaded.m_presets[i]);
        // The slot is emptied because the preset now belongs to this bank; otherwise `loaded`
        // would delete it too.
        loaded.m_presets[i] = nullptr;
    }
    return nullptr;
}

CError* CAudioPresetBank::readContainer(CInputStream& stream) {
    return CAudioRecordContainer::read(*this, stream);
}

CError* CAudioPresetBank::writeContainer(COutputStream& stream) const {
    return CAudioRecordContainer::write(*this, stream);
}

CError* CAudioPresetBank::readResource(const CString& name) {
    return CAudioRecordContainer::readResource(
        *this, name, "@mqdstr_CAudioPresetBank_readResource_NotFound Embedded resource '%1' not found.");
}

} // namespace mqd
