// Helpers shared by the stream tests: error texts, byte vectors and streams that record or fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

// Text of a CString as UTF-8.
inline std::string str(const mqd::CString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) {
        uint32_t c = s.charAt(i);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The message line of an error (empty for success); the error is consumed.
inline std::string message(mqd::CError* e) {
    if (e == nullptr) return {};
    mqd::CString t;
    mqd::CError::takeText(e, t, false);
    std::string s = str(t);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Every line of an error; the error is consumed.
inline std::string allText(mqd::CError* e) {
    if (e == nullptr) return {};
    mqd::CString t;
    mqd::CError::takeText(e, t, true);
    return str(t);
}

// A stream over bytes in memory that neither points into them nor knows how many are left, like a
// file or zlib stream: readers that reference memory in place copy from it instead.
class UnsizedReader : public mqd::CInputStream {
public:
    explicit UnsizedReader(const std::vector<uint8_t>& bytes)
        : m_inner(bytes.data(), int32_t(bytes.size())) {}
    mqd::CError* consume(int32_t count) override { return m_inner.consume(count); }
    mqd::CError* read(void* buffer, int32_t count) override { return m_inner.read(buffer, count); }

private:
    mqd::CMemoryReader m_inner;
};

inline Bytes bytesOf(const mqd::CByteBuffer& b) {
    return Bytes(b.data(), b.data() + b.size());
}

// Output stream that keeps every write as one piece; fails once more than failAfter bytes would
// have been written in total (negative: never).
class RecordingStream : public mqd::COutputStream {
public:
    explicit RecordingStream(int64_t failAfter = -1) : m_failAfter(failAfter) {}
    mqd::CError* write(const void* buffer, int32_t count) override {
        if (m_failAfter >= 0 && int64_t(all.size()) + count > m_failAfter)
            return MQD_ERROR(mqd::CString::emptyString, "@mqdstr_Test_write_Full Target is full.");
        pieces.push_back(count);
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        all.insert(all.end(), p, p + count);
        return nullptr;
    }
    std::vector<int32_t> pieces;
    Bytes all;

private:
    int64_t m_failAfter;
};

// Bytes that deflate poorly (a fixed pseudo-random sequence).
inline Bytes noise(size_t n, uint32_t seed = 12345) {
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = uint8_t(seed >> 24);
    }
    return b;
}

} // namespace streamtest
