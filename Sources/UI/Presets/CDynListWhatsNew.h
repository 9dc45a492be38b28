// CDynListWhatsNew ("ui:dynlist-whats-new"): the version history of the shared tree as marked-up
// paragraphs for a text view. Each child of the shared root named "whatsnew*" ("version", "date")
// gives a bold version line and one marked item per grandchild's "value"; a rule separates a
// version from what precedes it in the shared root. The same list for every key; no state.
#pragma once

#include "UI/Params/CDynList.h"

namespace mqd {

class CDynListWhatsNew : public CDynListObject {
public:
    static constexpr const char* kTag = "ui:dynlist-whats-new";
    static constexpr const char* kSeparator = "[IMG=is.button#HR:Action]";
    static constexpr const char* kMarker = "[IMG=is.button#DynListCircle:ListItemMarker] ";

    static CObject* create(CObjectClassRecord* record);

    void loadList(int32_t key, CStringArray& out) override;
};

} // namespace mqd
