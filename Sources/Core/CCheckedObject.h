// Root base of the framework's polymorphic classes (objects, streams, bridges, data items).
// It carries no state; it gives every derived class a virtual destructor and places the objects
// in the small-block allocator, so `new` and `delete` of any framework object go through it.
#pragma once

#include <cstddef>
#include <new>

namespace mqd {

class CCheckedObject {
public:
    CCheckedObject() = default;
    virtual ~CCheckedObject();

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    // Over-aligned classes (alignas above 16) use the C++ heap for their own alignment.
    static void* operator new(std::size_t size, std::align_val_t align);
    static void operator delete(void* block, std::align_val_t align) noexcept;
};

} // namespace mqd
