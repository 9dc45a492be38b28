// Helpers shared by the parameter tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

namespace mqdtest {

using namespace mqd;

// Narrows each character to one char, so only characters that fit into it come through unchanged.
inline std::string str(const CString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); i++)
        out.push_back(char(s.charAt(i)));
    return out;
}

// First entry of an error (its message), deleting the error; "" for success.
inline std::string message(CError* e) {
    CString text;
    if (!CError::takeText(e, text, false)) return "";
    std::string s = str(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Sets bounds of the components of a record.
inline void setBounds(CAudioParamInfo& info, std::vector<std::pair<double, double>> bounds) {
    // The old bounds are cleared first, so the record ends with exactly one minimum and one
    // maximum per given pair.
    info.m_minValues.clear();
    info.m_maxValues.clear();
    for (auto [lo, hi] : bounds) {
        info.m_minValues.append(lo);
        info.m_maxValues.append(hi);
    }
}

using Bytes = std::vector<uint8_t>;

// A writer's error marks the test as failed and gives empty bytes, so callers need no check of
// their own. The result is a copy, independent of the buffers used here.
template <typename F> Bytes writeBytes(F&& writer) {
    CMemoryWriteBuffer buf(256);
    CError* e = writer(buf);
    if (e) {
        ADD_FAILURE() << message(e);
        return {};
    }
    CByteBuffer out;
    buf.takeData(out, true);
    return Bytes(out.data(), out.data() + out.size());
}

// Writes the low byte first on every machine: 0x01020304 becomes 04, 03, 02, 01.
inline void putInt(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace mqdtest
