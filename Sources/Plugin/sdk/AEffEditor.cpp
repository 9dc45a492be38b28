/*
 * The base editor only remembers its parent window between open and close, which is what isOpen
 * tests; a derived editor supplies the rectangle and any key handling.
 */
#include "Plugin/sdk/AEffEditor.h"

AEffEditor::~AEffEditor() = default;

bool AEffEditor::getRect(ERect** rect) {
    if (rect) *rect = nullptr;
    return false;
}

bool AEffEditor::open(void* ptr) {
    systemWindow = ptr;
    return false;
}

void AEffEditor::close() {
    systemWindow = nullptr;
}

bool AEffEditor::onKeyDown(VstKeyCode&) {
    return false;
}

bool AEffEditor::onKeyUp(VstKeyCode&) {
    return false;
}

bool AEffEditor::onWheel(float) {
    return false;
}

bool AEffEditor::setKnobMode(VstInt32) {
    return false;
}
