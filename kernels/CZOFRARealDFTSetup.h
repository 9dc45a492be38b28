// A real-FFT set-up of one order held in context buffers: the FftRealSpec record with its tables
// and the work buffer the transforms use. Set-ups are pooled per context by CZOFRARealDFTWorkspace.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <cstddef>
#include <cstdint>

class CZOFRAContext;

class CZOFRARealDFTSetup {
public:
    CZOFRARealDFTSetup() = default;
    // Releases the work buffer, then the record buffer.
    ~CZOFRARealDFTSetup();
    CZOFRARealDFTSetup(const CZOFRARealDFTSetup&) = delete;
    CZOFRARealDFTSetup& operator=(const CZOFRARealDFTSetup&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Fills the set-up for transforms of 2^order points without scaling. Returns the engine's
    // status of the size query or the set-up (0 on success); on failure the set-up holds no record
    // (specHandle stays -1) and must not be used.
    // The tables come from the process's kept record of the order (made here first off a thread
    // that processes audio); only on such a thread with none kept yet are they computed.
    int32_t init(CZOFRAContext* ctx, int32_t transformOrder);
    // How many set-ups have computed their tables in this process (every thread).
    static uint64_t tablesComputed();

    CZOFRAContext* context = nullptr;
    int32_t order = 0;
    int32_t size = 0;   // N = 2^order
    double scale = 0.0; // 1/N
    CZOFRAContext* specContext = nullptr;
    ZOFRABufferHandle specBuffer = ZOFRA_NO_BUFFER;
    CZOFRAContext* workContext = nullptr;
    ZOFRABufferHandle workBuffer = ZOFRA_NO_BUFFER;
    ZOFRABufferHandle specHandle = ZOFRA_NO_BUFFER; // the FftRealSpec record inside specBuffer
    CZOFRARealDFTSetup* next = nullptr;             // pool link
};
