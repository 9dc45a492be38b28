// Readers of the visualisation replies that an interface client hands its processor, for the
// processors of the tests and of the fuzz programs: a "viz-data" reply (the time, then per item
// a record count, the item's name and its records, ending with a count of 0) and the export slot
// names (a count, then index and name pairs).
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CString.h"

namespace mqdtest {

// onRecord(item, record): every record read, possibly null; the reader deletes it afterwards.
template <typename F> mqd::CError* readVizReply(mqd::CInputStream& s, double& time, F&& onRecord) {
    if (mqd::CError* e = s.readDouble(time)) return e;
    for (;;) {
        uint32_t n = 0;
        if (mqd::CError* e = s.readInt(n)) return e;
        if (n == 0) return nullptr;
        mqd::CString item;
        if (mqd::CError* e = s.readString(item)) return e;
        for (uint32_t i = 0; i < n; i++) {
            mqd::CAudioVizData* r = nullptr;
            if (mqd::CError* e = mqd::CAudioVizData::createFromStream(s, r)) return e;
            onRecord(item, static_cast<const mqd::CAudioVizData*>(r));
            delete r;
        }
    }
}

// onName(index, name): every slot name read.
template <typename F> mqd::CError* readExportSlotNames(mqd::CInputStream& s, F&& onName) {
    uint32_t n = 0;
    if (mqd::CError* e = s.readInt(n)) return e;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t index = 0;
        mqd::CString name;
        if (mqd::CError* e = s.readInt(index)) return e;
        if (mqd::CError* e = s.readString(name)) return e;
        onName(index, name);
    }
    return nullptr;
}

} // namespace mqdtest
