// CVizListener: what the editor's visualisation exchange hands records to. A consumer registers
// under a viz name (the object path of an audio-side meter process) and receives every record of
// that stream that passes its filters, and a reset when the stream went quiet or the audio side
// cleared its data. Editor thread only.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace mqd {

class CAudioVizData;

class CVizListener : public CCheckedObject {
public:
    // No record arrived for a while, or the audio side cleared its visualisation data: fall back
    // to silence.
    virtual void onVizReset() = 0;
    // One record of a stream this listener registered for; lent for the call only.
    virtual void onVizRecord(const CString& name, const CAudioVizData& record) = 0;
};

} // namespace mqd
