// Storage for a process-wide object made on first use (a function-local static) whose destruction
// waits for the library's very last step.
//
// A function-local static is destroyed in the reverse order of its making. At a program's exit
// that order puts every static made after the first start-up before the shut-down, which may
// still use it (a list emptied by shut-down, a lock taken by it). An object kept here is
// destroyed by destroyPermanentObjects() only, which the library runs after its shut-down when it
// is unloaded or the process ends: the shut-down never meets a destroyed object, and nothing the
// object holds is left behind by an unloaded library.
//
//     static CPermanent<State> s;   // or s(args...)
//     return *s;
#pragma once

#include <atomic>
#include <new>
#include <utility>

namespace mqd {

// The link of one kept object in the process-wide list, newest first.
struct CPermanentLink {
    CPermanentLink* next = nullptr;
    void (*destroy)(CPermanentLink*) = nullptr;
};

// Adds a made object to the list (any thread).
void enlistPermanentObject(CPermanentLink* link);
// Destroys every kept object, the newest first, once: after the shut-down and before the block
// pools are released (whichever of the two comes first, the library's unloading or the process's
// exit, runs it). Nothing of the library runs after it.
void destroyPermanentObjects();
// Whether destroyPermanentObjects has run.
bool permanentObjectsDestroyed();

template <class T> class CPermanent {
public:
    template <class... Args> explicit CPermanent(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
        m_link.destroy = [](CPermanentLink* link) {
            // The link is the holder's first member.
            reinterpret_cast<CPermanent*>(link)->get().~T();
        };
        enlistPermanentObject(&m_link);
    }
    // No destructor of its own: the C++ run-time never destroys the object.
    CPermanent(const CPermanent&) = delete;
    CPermanent& operator=(const CPermanent&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

private:
    CPermanentLink m_link;
    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace mqd
