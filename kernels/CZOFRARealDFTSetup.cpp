#include "kernels/CZOFRARealDFTSetup.h"

#include "Core/CBlockAllocator.h"
#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"

#include <atomic>

void* CZOFRARealDFTSetup::operator new(std::size_t size) {
    return mqd::CBlockAllocator::allocate(size);
}

void CZOFRARealDFTSetup::operator delete(void* block) noexcept {
    mqd::CBlockAllocator::free(block);
}

CZOFRARealDFTSetup::~CZOFRARealDFTSetup() {
    if (workContext && workBuffer != ZOFRA_NO_BUFFER) workContext->releaseBuffer(workBuffer);
    if (specContext && specBuffer != ZOFRA_NO_BUFFER) specContext->releaseBuffer(specBuffer);
}

namespace {
std::atomic<uint64_t> g_tablesComputed{0};
} // namespace

uint64_t CZOFRARealDFTSetup::tablesComputed() {
    return g_tablesComputed.load(std::memory_order_relaxed);
}

int32_t CZOFRARealDFTSetup::init(CZOFRAContext* ctx, int32_t transformOrder) {
    context = ctx;
    order = transformOrder;
    specHandle = ZOFRA_NO_BUFFER;
    if (transformOrder < 0 || transformOrder > 28) return kFftErrOrder;
    size = int32_t(1) << transformOrder;
    scale = 1.0 / double(size);
    int32_t specSize = 0, initSize = 0, workSize = 0;
    int32_t status = fftRealGetSize(transformOrder, kFftNoScale, 1, &specSize, &initSize, &workSize);
    if (status != kFftOk) return status;
    // The tables of an order are the same in every set-up: a thread that may block keeps them for
    // the process (computing them once), and every set-up that finds them kept copies them, also on
    // a thread that processes audio, which computes them only where none are kept yet.
    const bool realtime = mqd::CBlockAllocator::realtimeThread();
    const bool kept =
        (realtime ? fftRealKeptSetup(transformOrder) : fftRealKeepSetup(transformOrder)) != nullptr;

    const ZOFRABufferHandle temporary = kept ? ZOFRA_NO_BUFFER : ctx->takeBuffer(initSize);
    if (specContext && specBuffer != ZOFRA_NO_BUFFER) specContext->releaseBuffer(specBuffer);
    specContext = ctx;
    specBuffer = ctx->takeBuffer(specSize);
    if (workContext && workBuffer != ZOFRA_NO_BUFFER) workContext->releaseBuffer(workBuffer);
    workContext = ctx;
    workBuffer = ctx->takeBuffer(workSize);

    unsigned char* specMem = ctx->bufferData(specBuffer);
    FftRealSpec* fftSetup = nullptr;
    // A pool that handed out its silent spare buffer cannot hold a record.
    if (!specMem || ZOFRAHandleSlot(specBuffer) == ZOFRA_SPARE_SLOT ||
        ZOFRAHandleSlot(workBuffer) == ZOFRA_SPARE_SLOT ||
        (!kept && initSize > 0 && ZOFRAHandleSlot(temporary) == ZOFRA_SPARE_SLOT)) {
        status = kFftErrMemAlloc;
    } else if (kept) {
        status = fftRealInitFromKept(&fftSetup, transformOrder, kFftNoScale, 1, specMem, specSize);
    } else {
        g_tablesComputed.fetch_add(1, std::memory_order_relaxed);
        status = fftRealInit(&fftSetup, transformOrder, kFftNoScale, 1, specMem, ctx->bufferData(temporary));
    }
    if (status == kFftOk)
        specHandle =
            ZOFRAMakeHandle(ZOFRAHandleSlot(specBuffer),
                            static_cast<int32_t>(reinterpret_cast<unsigned char*>(fftSetup) - specMem));
    if (temporary != ZOFRA_NO_BUFFER) ctx->releaseBuffer(temporary);
    return status;
}
