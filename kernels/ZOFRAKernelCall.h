// Types through which the process graph and its modules talk to the kernel library:
// buffer handles, static kernel descriptors and the pooled call record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// A place in a kernel context's buffers: slot index in bits 0..11, signed byte offset in (handle >> 12).
// -1 means "no buffer" in the records of the modules; it is never passed to a kernel.
using ZOFRABufferHandle = int32_t;

constexpr ZOFRABufferHandle ZOFRA_NO_BUFFER = -1;

// Slot index of a handle.
inline int32_t ZOFRAHandleSlot(ZOFRABufferHandle handle) {
    return handle & 0xFFF;
}

// Byte offset of a handle into its slot's data (arithmetic shift keeps the sign).
inline int32_t ZOFRAHandleOffset(ZOFRABufferHandle handle) {
    return handle >> 12;
}

// Handle of a slot with a byte offset.
inline ZOFRABufferHandle ZOFRAMakeHandle(int32_t slot, int32_t byteOffset) {
    return static_cast<ZOFRABufferHandle>((static_cast<uint32_t>(byteOffset) << 12) |
                                          (static_cast<uint32_t>(slot) & 0xFFFu));
}

// The same buffer moved on by a number of doubles (k doubles = k << 15).
inline ZOFRABufferHandle ZOFRAHandleAdvance(ZOFRABufferHandle handle, int32_t doubles) {
    return static_cast<ZOFRABufferHandle>(static_cast<uint32_t>(handle) +
                                          (static_cast<uint32_t>(doubles) << 15));
}

struct ZOFRAKernelCall;

// A block kernel: reads the call's sample count, constant and data pointers, nothing else.
using ZOFRAKernelFunction = void (*)(ZOFRAKernelCall* call);

// Static description of one kernel. Written arguments come first (a write mask of 1, 3 or 7),
// except in the paired kernels, which take two channels' or stages' (output, state, input) one
// after the other (27; a second input of the second stage follows, or, written, the readings of
// the paired level meters: 91), and the kernel of three stages over one input (123). The name is
// for people reading a debugger, nothing looks it up.
struct ZOFRAKernelDescriptor {
    ZOFRAKernelFunction kernel;
    int32_t argCount;
    int32_t writeMask;
    const char* name;
};

constexpr int ZOFRA_MAX_ARGS = 7;

// Whether n doubles at a and n doubles at b share memory (a paired kernel whose one channel's
// output is the other's input runs the channels one after the other instead).
inline bool ZOFRARangesOverlap(const double* a, const double* b, int32_t n) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n > 0 ? n : 0) * sizeof(double);
    return bytes > 0 && x < y + bytes && y < x + bytes;
}

// One kernel call, pooled by the context and recycled through its free list.
struct ZOFRAKernelCall {
    const ZOFRAKernelDescriptor* descriptor;
    int32_t sampleCount;
    double constant;
    int32_t slotIndex[ZOFRA_MAX_ARGS];
    unsigned char* argData[ZOFRA_MAX_ARGS];
    ZOFRAKernelCall* next;
};

// Typed access to a call's arguments, for kernel bodies.
template <typename T> inline T* ZOFRAArg(const ZOFRAKernelCall* call, int index) {
    return reinterpret_cast<T*>(call->argData[index]);
}

// Whether the two channels of a paired kernel (output, state, input as arguments 0 to 2 and 3 to
// 5, n doubles each) may run side by side: separate states, and neither channel's output shares
// memory with the other's output or input.
inline bool ZOFRAPairApart(const ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    const double *outA = ZOFRAArg<const double>(call, 0), *inA = ZOFRAArg<const double>(call, 2);
    const double *outB = ZOFRAArg<const double>(call, 3), *inB = ZOFRAArg<const double>(call, 5);
    return call->argData[1] != call->argData[4] && !ZOFRARangesOverlap(outA, inB, n) &&
           !ZOFRARangesOverlap(outB, inA, n) && !ZOFRARangesOverlap(outA, outB, n);
}

// Whether two calls of a paired kernel (output, state, input for each of two channels) touch apart
// memory: nothing that one writes (its outputs and states, `stateBytes` each) meets anything of
// the other.
inline bool ZOFRAPairCallsApart(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second,
                                size_t stateBytes) {
    auto bytes = [stateBytes](const ZOFRAKernelCall* call, int a) {
        return a % 3 == 1 ? stateBytes
                          : size_t(call->sampleCount > 0 ? call->sampleCount : 0) * sizeof(double);
    };
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            if (a % 3 == 2 && b % 3 == 2) continue; // two inputs
            const auto x = reinterpret_cast<uintptr_t>(first->argData[a]),
                       y = reinterpret_cast<uintptr_t>(second->argData[b]);
            const size_t na = bytes(first, a), nb = bytes(second, b);
            if (na > 0 && nb > 0 && x < y + nb && y < x + na) return false;
        }
    return true;
}

// Runs a paired kernel's two channels one after the other through the kernel of one channel, as
// two calls would.
inline void ZOFRARunPairInTurn(ZOFRAKernelCall* call, ZOFRAKernelFunction single) {
    for (int c = 0; c < 2; ++c) {
        ZOFRAKernelCall one = *call;
        one.argData[0] = call->argData[3 * c];
        one.argData[1] = call->argData[3 * c + 1];
        one.argData[2] = call->argData[3 * c + 2];
        single(&one);
    }
}

// Runs a kernel on plain data, as a plan runs its recorded calls: `data` are the call's arguments
// in the kernel's order (outputs first, then a state, then the inputs).
inline void ZOFRARunOn(const ZOFRAKernelDescriptor& d, int32_t sampleCount, double constant,
                       std::initializer_list<const void*> data) {
    ZOFRAKernelCall call{};
    call.descriptor = &d;
    call.sampleCount = sampleCount;
    call.constant = constant;
    int i = 0;
    for (const void* p : data)
        if (i < ZOFRA_MAX_ARGS) call.argData[i++] = static_cast<unsigned char*>(const_cast<void*>(p));
    d.kernel(&call);
}
