// One host-exposed parameter (tag "audio:ext-param"): binds one element of one group of a live
// parameter, gives it a short name and translates between the host's normalised value (0..1) and
// the parameter's value through the parameter's converter (component 0). Every change of the
// element that the host did not make itself is reported to the host bridge once the parameter's
// lock is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/Params/CAudioParamLock.h"
#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamCollector;

class CAudioExtParam : public CObject, public CBridge, public CAudioParamDeferredTarget {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr int32_t kMaxNameLength = 7;

    static CObject* create(CObjectClassRecord* record);
    ~CAudioExtParam() override;
    CError* init() override;
    void release() override;

    // A host value: writes the element (filling missing elements before it with their defaults).
    void setNormalized(double x);
    // The normalised value last set by the host or reported to it; read without a lock. A value
    // the host set on its audio thread answers at once, while it waits to be written.
    double currentValue() const {
        return m_holds.load(std::memory_order_acquire) > 0 ? m_held.load(std::memory_order_acquire)
                                                           : m_current.load(std::memory_order_acquire);
    }
    // A host value set on the audio thread: held (currentValue answers it) until setHeldNormalized
    // writes it off that thread, or dropHeld lets it go unwritten. Two atomic stores: no lock.
    void holdNormalized(double x);
    // Writes a value held by holdNormalized, as setNormalized does, and lets the hold go.
    void setHeldNormalized(double x);
    void dropHeld();
    const CString& externalName() const { return m_extName; }
    CString getLabel();
    CString getDisplayText();
    CString normalizedToText(double x);
    double textToNormalized(const CString& text);

    // Set by the wrapper once the list is complete.
    void setHost(CAudioExtParamHostBridge* bridge, int32_t index) {
        m_hostBridge = bridge;
        m_hostIndex = index;
    }
    int32_t hostIndex() const { return m_hostIndex; }
    int32_t group() const { return m_group; }
    int32_t elementIndex() const { return m_element; }
    CAudioParam* param() const { return m_param; }
    // "param-name": the parameter the entry names.
    CString paramName() { return getAttributeString(CString("param-name")); }
    // Binds the entry to `param` instead: the parameter its name stands for once the graph's
    // remaps are applied (a bypass module's "enable" is the plug-in's "bypass-enable"), which the
    // graph reads and the editor shows. The current value becomes that parameter's.
    void rebind(CAudioParam* param);

    // A change of the bound parameter (collector's bridge base, under the parameter's lock).
    void notify(const void* record) override;
    // The host call queued by notify, after the locks of the change are released.
    void notifyDeferred(uint32_t index, double value) override;

private:
    // The element's component 0 (element index × element size into the group's values), else the
    // default row's, else 0. The caller holds the parameter's lock.
    double readElement() const;
    CString textOf(double x);
    // Attaches to `param` and takes its element's normalised value as the current one.
    void bind(CAudioParam* param);

    int32_t m_group = 0;
    int32_t m_element = 0;
    CString m_extName;
    CAudioParamCollector* m_collector = nullptr;
    CAudioParam* m_param = nullptr;
    int32_t m_hostIndex = 0;
    CAudioExtParamHostBridge* m_hostBridge = nullptr;
    std::atomic<double> m_current{0.0};
    // The newest value held by holdNormalized, and the holds not yet written or dropped.
    std::atomic<double> m_held{0.0};
    std::atomic<int32_t> m_holds{0};
    void write(double x, bool always);
};

} // namespace mqd
