// A bank: a named, ordered list of presets; a preset's index is its number. Files, the embedded
// factory bank and host chunks hold a bank inside a compressed container with the id "abnk".
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

class CAudioPresetBank {
public:
    static constexpr uint32_t kContainerId = containerId("abnk");

    CAudioPresetBank() = default;
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;

    // The name and the presets of `other`; the bodies of shared entries its presets hold are held.
    void assign(const CAudioPresetBank& other);
    void swap(CAudioPresetBank& other);
    // Freezes each preset's entries into a shared body (CAudioPreset::shareEntries), so that banks
    // assigned from this one share them until they change them.
    void shareEntries();
    // Brings the bank to n presets: those below n stay, new empty ones are appended, the rest
    // are deleted.
    void setPresetCount(int32_t n);

    // The bank record: name, preset count, then the preset records in bank order.
    CError* write(COutputStream& stream) const;
    // Replaces the content by a bank record. On failure the bank is unchanged; a preset count
    // that the remaining bytes cannot hold is refused before any preset is made.
    CError* read(CInputStream& stream);
    // Reads the bank from the embedded resource of that name (never from a file).
    CError* readResource(const CString& name);
    CError* readContainer(CInputStream& stream);
    CError* writeContainer(COutputStream& stream) const;

    int32_t presetCount() const { return m_presets.count(); }
    // A bank read through a const reference (a factory bank that instances share) gives presets that
    // cannot be changed either.
    const CAudioPreset* preset(int32_t index) const { return m_presets.valueAt(index, nullptr); }
    CAudioPreset* preset(int32_t index) { return m_presets.valueAt(index, nullptr); }
    // Appends a preset the bank then owns.
    void appendPreset(CAudioPreset* preset) { m_presets.append(preset); }
    // Inserts a preset the bank then owns at the index (0..count; the end when outside); the
    // presets from there move back one place.
    void insertPreset(int32_t index, CAudioPreset* preset) { m_presets.insertAt(index, preset); }
    // Deletes the preset at the index; the later ones move up. An index outside does nothing.
    void removePreset(int32_t index) { m_presets.removeAt(index); }

    const CString& name() const { return m_name; }
    void setName(const CString& name) { m_name = name; }

private:
    CArray<CAudioPreset*, 4, true> m_presets;
    CString m_name;
};

} // namespace mqd
