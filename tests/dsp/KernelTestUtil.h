// Runs a kernel directly on plain memory, the way the context does after resolving handles.
#pragma once

#include "kernels/ZOFRAKernels.h"

#include <initializer_list>

namespace kerneltest {

// A call of n samples with the kernel's arguments in order (outputs, state, inputs).
inline ZOFRAKernelCall callOf(int n, double constant, std::initializer_list<const void*> args) {
    ZOFRAKernelCall call{};
    call.sampleCount = n;
    call.constant = constant;
    int i = 0;
    for (const void* p : args)
        call.argData[i++] = static_cast<unsigned char*>(const_cast<void*>(p));
    return call;
}

// Runs the kernel on such a call.
inline void run(ZOFRAKernelFunction kernel, int n, double constant, std::initializer_list<const void*> args) {
    ZOFRAKernelCall call = callOf(n, constant, args);
    kernel(&call);
}

} // namespace kerneltest
