// Readers for the counted parts of the parameter formats. Counts come from outside bytes, so the
// readers never trust them for an allocation: a stream that knows how many bytes remain refuses a
// count beyond them at once; otherwise storage grows geometrically as the bytes really arrive, so
// a damaged count ends in an end-of-data error and large values are read in linear time.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"

namespace mqd {

class CError;
class CInputStream;

class CAudioParamStreamIO {
public:
    // A stored count: u32 that must be below 2^31.
    static CError* readCount(CInputStream& stream, int32_t& count);
    // Exactly `size` bytes into the buffer (replacing its content).
    static CError* readBytes(CInputStream& stream, CByteBuffer& out, int32_t size);
    // `count` stored doubles appended to the array.
    template <int N> static CError* readDoubles(CInputStream& stream, CArray<double, N>& out, int64_t count) {
        return readDoublesInto(stream, count, &out, [](void* a, const double* v, int32_t n) {
            auto* arr = static_cast<CArray<double, N>*>(a);
            arr->reserve(arr->count() + n);
            for (int32_t i = 0; i < n; i++)
                arr->append(v[i]);
        });
    }
    // `count` doubles read into a block of the small-block allocator (null for 0 values);
    // the caller frees it with CBlockAllocator::free.
    static CError* readDoubleBlock(CInputStream& stream, int64_t count, double*& block);

private:
    static CError* readDoublesInto(CInputStream& stream, int64_t count, void* target,
                                   void (*sink)(void*, const double*, int32_t));
};

} // namespace mqd
