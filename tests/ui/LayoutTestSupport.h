// Helpers of the layout tests: expression building, a debug-log hook that keeps the lines, and
// error text.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/CExprSlots.h"

namespace layouttest {

using namespace mqd;

inline std::string u8(const CString& s) {
    std::string out(size_t(s.utf8Length()), '\0');
    if (!out.empty()) s.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    return out;
}

// Every line of an error, joined by " | "; consumes the error. Empty for none.
inline std::string errorText(CError* e) {
    if (e == nullptr) return {};
    std::string out;
    for (int32_t i = 0; i < e->count(); i++) {
        if (i) out += " | ";
        out += u8(e->entry(i));
    }
    delete e;
    return out;
}

inline CExprWords words(std::initializer_list<uint16_t> list) {
    CExprWords w;
    for (uint16_t x : list)
        w.push(x);
    return w;
}

// Keeps every debug-log line while alive.
class LogCapture : public CDebugLogHook {
public:
    LogCapture() {
        m_previous = debugLogHook();
        setDebugLogHook(this);
    }
    ~LogCapture() override { setDebugLogHook(m_previous); }
    void onLogText(const CString& text) override { lines.push_back(u8(text)); }
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) n++;
        return n;
    }
    std::vector<std::string> lines;

private:
    CDebugLogHook* m_previous;
};

} // namespace layouttest
