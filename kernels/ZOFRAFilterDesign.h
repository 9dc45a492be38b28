// Records through which filter generators hand filter sections to the filter modules.
//
// A generator appends sections to a ZOFRAFilterDesign; the calling module owns the design, empties
// it before each generation and runs the sections: IIR sections (those with a kernel set) as
// stateful kernel stages, FIR tap sections (no kernel set, empty second list) by convolution.
#pragma once

#include "Core/CArray.h"
#include "kernels/ZOFRAKernelCall.h"

#include <cstddef>
#include <cstdint>

class CZOFRAContext;

// The kernels that run one kind of IIR section. Kernel sets live in the context's filter
// workspace; sections only point to them.
struct ZOFRAFilterKernelSet {
    const ZOFRAKernelDescriptor* initKernel;    // (state, coefficients): a fresh stage
    const ZOFRAKernelDescriptor* updateKernel;  // (state, coefficients): new coefficients
    const ZOFRAKernelDescriptor* processKernel; // (output, state, input): one block
    int32_t stateSize;                          // bytes of stage state
};

// One filter section. The coefficient lists' meaning belongs to the kernel set: the IIR module
// copies `a` followed by `b` into one buffer for the init and update kernels.
struct ZOFRAFilterSection {
    ZOFRAFilterSection() = default;
    ~ZOFRAFilterSection();
    ZOFRAFilterSection(const ZOFRAFilterSection&) = delete;
    ZOFRAFilterSection& operator=(const ZOFRAFilterSection&) = delete;
    // Back to the state of a new section; the lists keep their room.
    void empty();

    // Sections live in the framework's block allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    ZOFRAFilterKernelSet* kernelSet = nullptr; // null for an FIR tap section or without a context
    mqd::CArray<double, 4> a;                  // first list; the taps of an FIR tap section
    mqd::CArray<double, 4> b;                  // second list; empty in an FIR tap section
    // A pooled buffer holding the coefficients, kept by the calling module; released with the
    // section when the handle is not ZOFRA_NO_BUFFER.
    CZOFRAContext* bufferContext = nullptr;
    ZOFRABufferHandle bufferHandle = ZOFRA_NO_BUFFER;
    int32_t bufferCount = 0;
};

struct ZOFRAFilterDesign {
    int32_t latency = 0; // samples of delay the sections add; generators only add to it
    mqd::CArray<ZOFRAFilterSection*, 4, true> sections; // in running order, owned

    // Empties the design and sets the latency to 0, ready for the next generation. The sections
    // are kept, with the room of their lists, for the sections of later generations: generating
    // the same kind of design again makes nothing.
    void clear();
    // A new, empty section at the end of the list.
    ZOFRAFilterSection* appendSection();

private:
    mqd::CArray<ZOFRAFilterSection*, 4, true> m_spare;
};
