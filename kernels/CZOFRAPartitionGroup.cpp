/*
 * Runs overlap-save convolution for equal-sized partitions by passing 2P-double nodes from role to
 * role. Input collects in one node while a finished block is read from another; after P samples
 * the input is transformed and multiplied by the partitions' spectra into a queue of accumulators,
 * whose head is transformed back and becomes the next output. Accumulator j thus holds the block
 * due j boundaries later, which is how partition j gets its delay. The build functions begin with
 * prepare() and set built to 1; start() consumes that flag, and process() calls it if the owner
 * has not.
 */
#include "kernels/CZOFRAPartitionGroup.h"

#include "Core/CBlockAllocator.h"
#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRARealDFTSetup.h"
#include "kernels/CZOFRARealDFTWorkspace.h"
#include "kernels/ZOFRAConvolutionKernels.h"
#include "kernels/ZOFRAKernels.h"

#include <cstring>

void ZOFRANodeList::append(ZOFRASpectrumNode* node) {
    node->next = nullptr;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
}

void ZOFRANodeList::push(ZOFRASpectrumNode* node) {
    node->next = head;
    head = node;
    if (!tail) tail = node;
    ++count;
}

ZOFRASpectrumNode* ZOFRANodeList::popHead() {
    ZOFRASpectrumNode* node = head;
    if (!node) return nullptr;
    head = node->next;
    // Without this, the next append() would link its node behind one that has already left the
    // list.
    if (!head) tail = nullptr;
    node->next = nullptr;
    --count;
    return node;
}

void* CZOFRAPartitionGroup::operator new(std::size_t size) {
    return mqd::CBlockAllocator::allocate(size);
}

void CZOFRAPartitionGroup::operator delete(void* block) noexcept {
    mqd::CBlockAllocator::free(block);
}

CZOFRAPartitionGroup::~CZOFRAPartitionGroup() {
    destroyNode(inputNode);
    destroyNode(spectrumNode);
    destroyNode(outputNode);
    for (ZOFRANodeList* list : {&accumulators, &partitions, &spare})
        while (ZOFRASpectrumNode* node = list->popHead())
            destroyNode(node);
    releaseHandle(startValue);
    releaseHandle(constantOutput);
    releaseHandle(dcSum);
    releaseHandle(history);
    if (setup && workspace) workspace->give(setup);
}

void CZOFRAPartitionGroup::releaseHandle(ZOFRABufferHandle& handle) {
    if (handle != ZOFRA_NO_BUFFER && context) context->releaseBuffer(handle);
    handle = ZOFRA_NO_BUFFER;
}

void CZOFRAPartitionGroup::destroyNode(ZOFRASpectrumNode* node) {
    if (!node) return;
    if (node->context && node->handle != ZOFRA_NO_BUFFER) node->context->releaseBuffer(node->handle);
    mqd::CBlockAllocator::free(node);
}

ZOFRASpectrumNode* CZOFRAPartitionGroup::takeNode() {
    // The spare list is a stack: the node returned last is reused first.
    ZOFRASpectrumNode* node = spare.popHead();
    if (!node) {
        // Raw memory with no constructor run: the four fields are set in this function, and a new
        // field would have to be set here too.
        node = static_cast<ZOFRASpectrumNode*>(mqd::CBlockAllocator::allocate(sizeof(ZOFRASpectrumNode)));
        node->context = context;
        node->handle = context->takeBuffer(2 * partitionSize * int32_t(sizeof(double)));
    }
    node->next = nullptr;
    // The buffer keeps its old contents; zero here makes the next multiplication into the node
    // overwrite them instead of adding.
    node->written = 0;
    return node;
}

void CZOFRAPartitionGroup::toSpare(ZOFRASpectrumNode* node) {
    if (node) spare.push(node);
}

int32_t CZOFRAPartitionGroup::prepare(CZOFRAContext* ctx, int32_t p, int32_t count, bool first) {
    context = ctx;
    sizeExponent = p;
    partitionSize = int32_t(1) << p;
    partitionCount = count;
    isFirst = first ? 1 : 0;
    elementCount = partitionSize + 1;
    const int32_t P = partitionSize;

    // The transform spans 2P points, one order above the partition: p = 5 needs order 6.
    if (setup && setup->order != p + 1) {
        workspace->give(setup);
        setup = nullptr;
    }
    if (!setup) {
        if (!workspace) workspace = CZOFRARealDFTWorkspace::of(ctx);
        int32_t status = kFftOk;
        setup = workspace->take(p + 1, &status);
        if (!setup) return status;
    }
    // The first group overwrites the output and the others add to it, so the first must be
    // processed before them in each block.
    outputKernel = first ? &zofra::copy : &zofra::add2i;

    releaseHandle(history);
    history = ctx->takeBuffer(P * int32_t(sizeof(double)));
    if (!inputNode) inputNode = takeNode();
    if (!outputNode) outputNode = takeNode();

    releaseHandle(dcSum);
    dcSum = ctx->takeRecord(int32_t(sizeof(double)));
    return kFftOk;
}

int32_t CZOFRAPartitionGroup::build(CZOFRAContext* ctx, int32_t p, int32_t count, bool first,
                                    ZOFRATapCursor* cursor) {
    if (const int32_t status = prepare(ctx, p, count, first); status != kFftOk) return status;
    const int32_t P = partitionSize;
    ctx->issueCall(&zofra::fill0, 1, dcSum);

    const ZOFRABufferHandle fftSetup = setup->specHandle;
    const ZOFRABufferHandle work = setup->workBuffer;
    for (int32_t j = 0; j < count; ++j) {
        ZOFRASpectrumNode* node = takeNode();
        int32_t pos = 0;
        // Fills one partition across chunk edges. With P = 32, 20 taps left in the chunk and 50 in
        // the list, it scales 20, moves to a next chunk of 30 and scales 12 more, leaving 18 for
        // the next partition.
        while (pos < P && cursor->remaining > 0 && cursor->chunk) {
            if (cursor->left <= 0) {
                cursor->chunk = cursor->chunk->next;
                if (!cursor->chunk) break;
                cursor->handle = cursor->chunk->handle;
                cursor->left = cursor->chunk->count;
                continue;
            }
            int32_t d = cursor->left < P - pos ? cursor->left : P - pos;
            if (d > cursor->remaining) d = cursor->remaining;
            // Neither transform scales, so the factor 1/N is applied once here, to the taps.
            ctx->issueCallWithConstant(&zofra::mulc, d, setup->scale, ZOFRAHandleAdvance(node->handle, pos),
                                       cursor->handle);
            pos += d;
            cursor->handle = ZOFRAHandleAdvance(cursor->handle, d);
            cursor->left -= d;
            cursor->remaining -= d;
        }
        if (pos < P) ctx->issueCall(&zofra::fill0, P - pos, ZOFRAHandleAdvance(node->handle, pos));
        // With the taps confined to the first half, the first P results of the 2P-point circular
        // convolution match the linear one; process() reads only those.
        ctx->issueCall(&zofra::fill0, P, ZOFRAHandleAdvance(node->handle, P));
        ctx->issueCall(&zofra::rdftf, 2 * P, node->handle, fftSetup, work);
        // Element 0 of a spectrum is its DC value, the sum of the partition's scaled taps.
        ctx->issueCall(&zofra::add2i, 1, dcSum, node->handle);
        partitions.append(node);
        accumulators.append(takeNode());
    }
    // One node in reserve, so that the first block boundary takes it instead of making one on the
    // audio thread; afterwards every boundary returns as many nodes as it takes.
    if (spare.count == 0) toSpare(takeNode());
    built = 1;
    return kFftOk;
}

int32_t CZOFRAPartitionGroup::buildLike(CZOFRAContext* ctx, const CZOFRAPartitionGroup& like) {
    const int32_t status = prepare(ctx, like.sizeExponent, like.partitionCount, like.isFirst != 0);
    if (status != kFftOk) return status;
    // The spectra are what build() left in `like` and stay unchanged while it runs.
    ctx->issueCall(&zofra::copy, 1, dcSum, like.dcSum);
    for (const ZOFRASpectrumNode* from = like.partitions.head; from; from = from->next) {
        ZOFRASpectrumNode* node = takeNode();
        ctx->issueCall(&zofra::copy, 2 * partitionSize, node->handle, from->handle);
        partitions.append(node);
        accumulators.append(takeNode());
    }
    if (spare.count == 0) toSpare(takeNode());
    built = 1;
    return kFftOk;
}

int32_t CZOFRAPartitionGroup::buildFromSpectra(CZOFRAContext* ctx, int32_t p, int32_t count, bool first,
                                               const double* spectra, double dc) {
    if (const int32_t status = prepare(ctx, p, count, first); status != kFftOk) return status;
    const int32_t N = 2 * partitionSize;
    // Written straight into the buffers; where the pool gave its spare, nothing is written, as a
    // kernel call on it would not run.
    if (double* to = ctx->heldSamples(dcSum)) *to = dc;
    for (int32_t j = 0; j < count; ++j) {
        ZOFRASpectrumNode* node = takeNode();
        // The 64-bit product keeps the offset from overflowing: with N = 32768, partition 65536
        // begins at double 2^31.
        if (double* to = ctx->heldSamples(node->handle))
            std::memcpy(to, spectra + int64_t(j) * N, size_t(N) * sizeof(double));
        partitions.append(node);
        accumulators.append(takeNode());
    }
    if (spare.count == 0) toSpare(takeNode());
    built = 1;
    return kFftOk;
}

void CZOFRAPartitionGroup::start(ZOFRABufferHandle input) {
    if (built != 1) return;
    const int32_t P = partitionSize;
    releaseHandle(startValue);
    startValue = context->takeRecord(int32_t(sizeof(double)));
    // The past is taken as a constant c, the first input sample. The spectrum of 2P equal samples
    // is 2P*c at DC and zero elsewhere, so startValue * dcSum is the group's settled output. With
    // P = 32, c = 0.5 and taps summing to 2, startValue is 32, dcSum is 2/64 and the output is
    // 1.0.
    context->issueCallWithConstant(&zofra::mulc, 1, double(2 * P), startValue, input);
    releaseHandle(constantOutput);
    constantOutput = context->takeRecord(int32_t(sizeof(double)));
    context->issueCall(&zofra::mul2, 1, constantOutput, startValue, dcSum);
    firstBoundary = 1;
    remaining = P;
    if (spectrumNode) {
        toSpare(spectrumNode);
        spectrumNode = nullptr;
    }
    context->issueCall(&zofra::filld, P, history, input);
    context->issueCall(&zofra::filld, P, outputNode->handle, constantOutput);
    for (ZOFRASpectrumNode* a = accumulators.head; a; a = a->next)
        a->written = 0;
    // Later calls return at the top until a build function or restart() raises the flag again.
    built = 0;
}

void CZOFRAPartitionGroup::restart() {
    // start() sets everything a block has moved on (the history, the pending output, the
    // accumulators' use, the boundary count); the spectra of the taps stay as build() made them.
    if (setup != nullptr && inputNode != nullptr && outputNode != nullptr) built = 1;
}

void CZOFRAPartitionGroup::process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t n) {
    // A group whose build failed has nothing to run; one that was never started is primed now, so
    // that a block boundary is always ahead (remaining > 0).
    if (!setup || !inputNode || !outputNode) return;
    if (built == 1) start(input);
    const int32_t P = partitionSize;
    const int32_t p = sizeExponent;
    const ZOFRABufferHandle fftSetup = setup->specHandle;
    const ZOFRABufferHandle work = setup->workBuffer;
    while (n > 0) {
        // A pass stops at the block boundary: with P = 32, remaining = 8 and n = 20, the passes
        // take 8 and then 12 samples.
        const int32_t m = n < remaining ? n : remaining;
        const int32_t q = P - remaining;
        context->issueCallWithConstant(&zofra::convacquire, ZOFRAConvCount(m, p), 1.0,
                                       ZOFRAHandleAdvance(inputNode->handle, q),
                                       ZOFRAHandleAdvance(history, q), input);
        // Position q of this block reads position q of a result finished at the last boundary,
        // which makes the delay exactly P samples.
        context->issueCall(outputKernel, m, output, ZOFRAHandleAdvance(outputNode->handle, q));
        remaining -= m;
        if (remaining == 0) {
            // Block boundary: transform [current | previous], multiply into the accumulators.
            spectrumNode = inputNode;
            // A node is taken before the old one is returned, so one spare must be ready. The
            // spare count goes from 1 to 0, to 2 after both returns, and back to 1 after the
            // append.
            inputNode = takeNode();
            context->issueCall(&zofra::rdftf, 2 * P, spectrumNode->handle, fftSetup, work);
            ZOFRASpectrumNode* h = partitions.head;
            for (ZOFRASpectrumNode* a = accumulators.head; a && h; a = a->next, h = h->next) {
                const ZOFRAKernelDescriptor* kernel = &zofra::convmultadd;
                // A recycled accumulator holds stale data, so its first product is stored and
                // later ones are added. P + 1 is the number of bins of a real 2P-point spectrum.
                if (a->written < P + 1) {
                    a->written = P + 1;
                    kernel = &zofra::convmult;
                }
                context->issueCallWithConstant(kernel, ZOFRAConvCount(P + 1, p), 0.0, a->handle,
                                               spectrumNode->handle, h->handle);
            }
            if (firstBoundary) {
                // The constant past before the first block contributes to the pending outputs' DC.
                firstBoundary = 0;
                ZOFRASpectrumNode* acc = accumulators.head;
                ZOFRASpectrumNode* from = partitions.head ? partitions.head->next : nullptr;
                // Accumulator i lacks the blocks before the start that partitions i + 1 and later
                // would have seen. With three partitions the first gets H1 + H2, the second H2 and
                // the last nothing, each times startValue. This must follow the products above,
                // whose first write would erase it.
                for (; acc && from; acc = acc->next, from = from->next)
                    for (ZOFRASpectrumNode* k = from; k; k = k->next)
                        context->issueCall(&zofra::mul2addi, 1, acc->handle, startValue, k->handle);
            }
            toSpare(spectrumNode);
            spectrumNode = nullptr;
            toSpare(outputNode);
            // Popping the head moves the other accumulators one block closer to output; the one
            // appended at the tail keeps their number equal to the partitions'. The group needs at
            // least one partition.
            outputNode = accumulators.popHead();
            accumulators.append(takeNode());
            context->issueCall(&zofra::rdfti, 2 * P, outputNode->handle, fftSetup, work);
            remaining = P;
        }
        n -= m;
        input = ZOFRAHandleAdvance(input, m);
        output = ZOFRAHandleAdvance(output, m);
    }
}
