// CUIParam (tag "ui:ui-param"): the user-interface side of one parameter, a child of the control
// (or other owner) that shows or changes it. Every read and write of a control goes through it.
//
// Bridge mode: the value lives on the audio side, reached through a CParamBridge ("bridge"); the
// UI parameter adds an element offset ("element"), the current channel group (from the group
// selector named by "group-selector", following its "group-change"), an activity state and the
// edit bracket. Attribute mode: the value is a text kept by a CSharedAttribute
// ("shared-attribute") or, with "is-simple-attr", in the own attribute "shared-attribute-value".
//
// Element indices given to the operations are relative to the element offset; a negative group
// means the current group. The owner (the parent, through CUIParamUpdateHandler) hears of
// activity changes and of changed element runs; "(0, 0)" means everything changed.
//
// The edit bracket: beginEdit records a pending edit, the first write opens it on the bridge (one
// undo record on the audio side), the outermost endEdit submits it. Brackets nest.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "UI/Params/CParamBridge.h"

namespace mqd {

class CParamGroupSelector;
class CSharedAttribute;
class CUIParamUpdateHandler;

class CUIParam : public CObject {
public:
    static constexpr const char* kTag = "ui:ui-param";
    // Longest run of elements a held report keeps element by element; a longer one is held as a
    // change of the whole parameter.
    static constexpr int32_t kMaxHeldRun = 4096;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CUIParam() override;

    CError* init() override;
    CError* initChilds() override;

    // Handlers.
    virtual CError* attrBridge(CAttrValue& value);
    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrSharedAttributeValue(CAttrValue& value);
    virtual CError* onGroupChange(CAttrMap& attributes);
    virtual CError* onParamChange(CAttrMap& attributes);

    // --- Values -------------------------------------------------------------------------------
    bool isActive();
    CParamBridge* getBridge() const { return m_bridge; }
    CUIParamValue getNormalizedValue(int32_t element, int32_t group = -1);
    CUIParamValue getValue(int32_t element, int32_t group = -1);
    void getValueText(int32_t element, CString& out, int32_t textMode = -1, int32_t group = -1);
    double getDisplayNumber(double normalized, int32_t component);
    double getDefaultNormalized(int32_t element, int32_t component);
    double getDefaultValue(int32_t element, int32_t component);
    int32_t getElementCount(int32_t group = -1);
    int32_t getComponentCount();
    double getMaxValue(int32_t component);
    double getMinValue(int32_t component);
    void setNormalizedValue(int32_t element, const CUIParamValue& value, int32_t group = -1);
    void setNormalizedValues(int32_t first, int32_t count, const CUIParamValue* values, bool replace,
                             int32_t group = -1);
    void setValue(int32_t element, const CUIParamValue& value, int32_t group = -1);
    void setValueText(int32_t element, const CString& text);
    // Whether setValueText would take the text (with no bridge, every text is taken).
    bool parsesValueText(const CString& text);
    CError* setSharedAttributeText(const CString& text, bool runNow);

    // --- Edits, held reports, groups, resets --------------------------------------------------
    void beginEdit(uint8_t editMode, int32_t element, const CGroupList* extraGroups);
    void endEdit();
    void holdUpdates();
    CError* flushHeldUpdates();
    // Writes every element of the current group over the target group, as one undo step; nothing
    // for the current group itself or a parameter that has one group for all.
    void copyToGroup(int32_t targetGroup);
    void resetToDefault(int32_t element, bool createUndo, bool useFirstElement, int32_t group = -1,
                        int32_t undoId = -1);

    int32_t elementOffset() const { return m_elementOffset; }
    int32_t currentGroup() const { return m_currentGroup; }
    int32_t editDepth() const { return m_editDepth; }
    bool isEditOpen() const { return m_editOpen; }
    bool isEditPending() const { return m_editPending; }
    bool isHolding() const { return m_holding; }
    CUIParamUpdateHandler* updateHandler() const { return m_updateHandler; }

private:
    // Whether the bridge can serve value operations (defined, at most four components).
    bool bridgeActive();
    void openPendingEdit();
    // Attribute mode: stores a written value's text (a failure goes to the debug log).
    void writeText(const CString& text);
    int32_t groupOf(int32_t group) const { return group < 0 ? m_currentGroup : group; }
    void reportActivity(bool active);
    // Reports a change, or collects it while holding (a whole-parameter change as -1).
    CError* report(int32_t first, int32_t count, bool whole);
    void listenBridge(bool on);

    CParamBridge* m_bridge = nullptr;
    int32_t m_elementOffset = 0;
    int32_t m_currentGroup = 0;
    CParamGroupSelector* m_groupSelector = nullptr;
    CSortedMap<int32_t, bool> m_heldChanges;
    bool m_active = false;
    bool m_editOpen = false;
    bool m_holding = false;
    bool m_simpleAttribute = false;
    bool m_updateOnAnyGroup = false;
    bool m_editPending = false;
    uint8_t m_editMode = 0;
    int32_t m_editElement = -1;
    CGroupList m_extraGroups;
    CUIParamUpdateHandler* m_updateHandler = nullptr;
    CSharedAttribute* m_sharedAttribute = nullptr;
    CString m_valueText;
    int32_t m_editDepth = 0;
};

} // namespace mqd
