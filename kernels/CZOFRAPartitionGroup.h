// One group of equal-sized partitions of a partitioned FFT convolution: `count` partitions of
// P = 2^p taps, each held as the spectrum of [taps / N | zeros] (N = 2P), and the overlap-save
// pipeline that convolves the input with them through kernel calls on the instance's context.
// Output is the group's share of the filter, delayed so that every group of a convolver has the
// latency of the convolver's block size.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <cstddef>
#include <cstdint>

class CZOFRAContext;
class CZOFRARealDFTSetup;
class CZOFRARealDFTWorkspace;
struct ZOFRATapChunk;

// A 2P-double context buffer that moves between the group's roles.
struct ZOFRASpectrumNode {
    ZOFRASpectrumNode* next;
    int32_t written; // elements written since the node was taken; 0 when fresh
    CZOFRAContext* context;
    ZOFRABufferHandle handle;
};

struct ZOFRANodeList {
    int32_t count = 0;
    ZOFRASpectrumNode* head = nullptr;
    ZOFRASpectrumNode* tail = nullptr;

    void append(ZOFRASpectrumNode* node); // at the tail
    void push(ZOFRASpectrumNode* node);   // at the head
    ZOFRASpectrumNode* popHead();
};

// Reading position in a tap list.
struct ZOFRATapCursor {
    ZOFRATapChunk* chunk;
    ZOFRABufferHandle handle; // the next tap
    int32_t left;             // taps left in the chunk
    int32_t remaining;        // taps left in the whole list
};

class CZOFRAPartitionGroup {
public:
    CZOFRAPartitionGroup() = default;
    // Releases every buffer and node and returns the set-up to the pool.
    ~CZOFRAPartitionGroup();
    CZOFRAPartitionGroup(const CZOFRAPartitionGroup&) = delete;
    CZOFRAPartitionGroup& operator=(const CZOFRAPartitionGroup&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Makes the group's buffers and partition spectra from the next partitionCount * 2^p taps under
    // the cursor, which it advances. Returns the engine's status of the transform set-up (0 when
    // the group is ready); a group that failed must not be processed.
    int32_t build(CZOFRAContext* ctx, int32_t p, int32_t partitionCount, bool first, ZOFRATapCursor* cursor);
    // As build() of the taps `like` was built from, in the same context: its partitions' spectra are
    // copied instead of transformed again. `like` must have been built successfully.
    int32_t buildLike(CZOFRAContext* ctx, const CZOFRAPartitionGroup& like);
    // As build() of taps whose partitions' spectra (partitionCount * 2^(p+1) doubles, each as build()
    // leaves it) and the sum of their DC values are given: they are copied instead of transformed.
    int32_t buildFromSpectra(CZOFRAContext* ctx, int32_t p, int32_t partitionCount, bool first,
                             const double* spectra, double dcSum);
    // On the first block after build, primes the group from the input's first sample, as if the
    // input had held that value forever. Otherwise does nothing.
    void start(ZOFRABufferHandle input);
    // Back to the state a successful build() leaves: the next block primes the group afresh from
    // its first sample, with the partitions' spectra kept (a group that was never built stays so).
    void restart();
    // Processes n samples: reads the input and writes (first group) or adds to (other groups) the
    // output. Runs on the thread that owns the context's calls; allocates only when no spare node
    // is left (never in steady state). A group not yet started is started from this input first.
    void process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t n);

    uint8_t built = 0;
    CZOFRAContext* context = nullptr;
    const ZOFRAKernelDescriptor* outputKernel = nullptr;
    int32_t sizeExponent = 0;
    int32_t partitionSize = 0;
    int32_t partitionCount = 0;
    uint8_t isFirst = 0;
    int32_t elementCount = 0;
    CZOFRARealDFTSetup* setup = nullptr;
    CZOFRARealDFTWorkspace* workspace = nullptr;
    ZOFRABufferHandle startValue = ZOFRA_NO_BUFFER;
    ZOFRABufferHandle constantOutput = ZOFRA_NO_BUFFER;
    ZOFRABufferHandle dcSum = ZOFRA_NO_BUFFER;
    ZOFRABufferHandle history = ZOFRA_NO_BUFFER;
    ZOFRASpectrumNode* inputNode = nullptr;
    ZOFRASpectrumNode* spectrumNode = nullptr;
    ZOFRASpectrumNode* outputNode = nullptr;
    int32_t remaining = 0;
    uint8_t firstBoundary = 0;
    ZOFRANodeList accumulators;
    ZOFRANodeList partitions;
    ZOFRANodeList spare;

private:
    // What build() and buildLike() share: the sizes, the transform set-up and the pipeline's buffers.
    int32_t prepare(CZOFRAContext* ctx, int32_t p, int32_t partitionCount, bool first);
    ZOFRASpectrumNode* takeNode();
    void toSpare(ZOFRASpectrumNode* node);
    void releaseHandle(ZOFRABufferHandle& handle);
    void destroyNode(ZOFRASpectrumNode* node);
};
