// CValueListAudio (tag "ui:value-list"): a value list whose items come from the audio side,
// chosen once by "mode": the channel groups' names, the current group's name, the letters of the
// internal channels, the input names (side-chain inputs in parentheses), scale labels of a range,
// the outputs, the routing labels, the texts of an enumerated parameter or of every element of a
// parameter, or its own paragraphs ("manual"). It binds what its mode needs (the interface client
// "ui.interface-client", the group selector, UI parameters it creates as children and knows by
// their names) and rebuilds whenever one of them changes.
//
// Routing labels describe the channel routing in words: per internal channel its inputs, mid/side
// pair and side-chain with its letter in superscript, or the groups of the channels as
// "name;number" items for the group selector.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CUIParamUpdateHandler.h"

namespace mqd {

class CUIParam;

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:value-list";
    // The most items a count from the audio side or a parameter's range makes.
    static constexpr int32_t kMaxItems = 65536;
    // Scale labels carry where their value lies on the travel in millionths (0 .. 1000000).
    static constexpr double kScalePositionUnit = 1000000.0;

    enum Mode : int32_t {
        kManual,
        kGroups,
        kCurrentGroup,
        kChannels,
        kInputs,
        kMinMax,
        kOutputs,
        kRoutingLabels,
        kEnumValue,
        kParamValues,
    };
    enum RoutingLabelMode : int32_t {
        kFull,
        kActiveChannels,
        kActiveChannelNames,
        kActiveGroups,
        kActiveGroupsWithChannels,
        kActiveGroupPerChannel,
    };
    enum Role : int32_t {
        kGrouping,
        kGroupNames,
        kInChannelNames,
        kInRouting,
        kMsPairs,
        kSidechain,
        kChannelMute,
        kValue,
        kGroupColor,
        kRoleCount,
    };
    struct Bound {
        bool active = false;
        CUIParam* param = nullptr;
    };

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CValueListAudio() override;

    CError* init() override;
    CError* rebuildValues(CStringArray& list) override;
    virtual CError* attrRoutingLabelShowAllGroups(CAttrValue& value);
    virtual CError* attrValueCount(CAttrValue& value);
    virtual CError* onGroupChange(CAttrMap& attributes);

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    void bindGroupSelector();
    CError* buildRoutingLabels(CStringArray& list);

    int32_t mode() const { return m_mode; }
    int32_t currentGroup() const { return m_currentGroup; }
    bool isReady() const { return m_isReady; }

    // The role a UI parameter's name stands for, or -1.
    static int32_t roleOf(const CString& name);

private:
    void setActivity(CUIParam* param, bool active);
    // The parameter of a role when it is bound (and, with `active`, active), else null.
    CUIParam* boundParam(int32_t role, bool active) const;
    CString valueText(int32_t role, int32_t element, const char* empty);
    CError* createParam(const char* name, const CString& bridge, const CString& groupSelector);
    // The parts of init.
    CError* bindMode();
    CError* bindInterfaceClient();
    CError* createParams();
    // The lists of the modes that take more than a few lines.
    void listInputs(CAudioInterfaceClient* client, CStringArray& list);
    void listMinMax(CStringArray& list);
    void listEnumValues(CStringArray& list);
    void appendGroupLabels(const CSortedMap<int32_t, int32_t>& groupCounts, CStringArray& list);

    int32_t m_currentGroup = -1;
    CString m_format;
    int32_t m_formatId = -1;
    CTargetListened<CParamGroupSelector*> m_groupSelector;
    CTargetListened<CAudioInterfaceClient*> m_client;
    bool m_isReady = true;
    bool m_isHideReserve = false;
    bool m_isShowAllGroups = false;
    int32_t m_mode = kManual;
    CSortedMap<int32_t, Bound> m_boundParams;
    CArray<int32_t, 4> m_requiredRoles;
    int32_t m_routingLabelMode = kFull;
    int32_t m_valueCount = 0;
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
};

} // namespace mqd
