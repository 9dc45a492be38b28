// CHistory ("ui:history"): the editor's undo and redo control. The undo history lives on the audio
// side; the interface client named by "interface-client" keeps the latest copy of its step labels
// and position and announces each new copy ("undo-history-changed", run here as
// "history-change"). The view shows that copy through its children: the labels in the value list
// ".history-list", the position as "selected-item" of ".button-select", and ".button-undo" and
// ".button-redo" disabled where there is no step to go to. "undo-clicked" and "redo-clicked" ask
// the audio side for the step before or after the shown one, a popup result carrying "index" for
// that step; the view itself changes nothing until the new history comes back.
//
// Editor thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/Views/CView.h"

namespace mqd {

class CAudioInterfaceClient;
class CValueList;

class CHistory : public CView {
public:
    static constexpr const char* kTag = "ui:history";

    static CObject* create(CObjectClassRecord* record);
    // CView::initClass, then "history-change", "redo-clicked" and "undo-clicked".
    static void initClass(CObjectClassRecord* record);

    CError* initChilds() override;
    CError* onPopupResult(CAttrMap& attributes) override;
    virtual CError* onHistoryChange();
    virtual CError* onRedoClicked();
    virtual CError* onUndoClicked();

    // Disables undo at the first step, redo at the last, both without a position or labels.
    CError* updateButtons();

    CObject* undoButton = nullptr;
    CObject* selectButton = nullptr;
    CObject* redoButton = nullptr;
    CValueList* historyList = nullptr;
    CTargetListened<CAudioInterfaceClient*> interfaceClient;

private:
    // Asks the audio side for the step `delta` away from the shown one.
    void moveBy(int32_t delta);
};

} // namespace mqd
