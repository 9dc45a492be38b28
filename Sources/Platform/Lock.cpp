#include "Platform/Lock.h"

#include <cstdlib>

namespace mqd::platform {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

Lock::Lock(int spinCount) : m_spinCount(spinCount < 0 ? 0 : spinCount) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Creating a recursive mutex only fails when the system is out of resources; a lock that does
    // not exist cannot be reported through a constructor, so that case ends the process.
    if (pthread_mutex_init(&m_mutex, &attr) != 0) std::abort();
    pthread_mutexattr_destroy(&attr);
}

Lock::~Lock() {
    pthread_mutex_destroy(&m_mutex);
}

void Lock::lock() {
    for (int i = 0; i < m_spinCount; ++i) {
        if (pthread_mutex_trylock(&m_mutex) == 0) return;
        cpuRelax();
    }
    pthread_mutex_lock(&m_mutex);
}

bool Lock::tryLock() {
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void Lock::unlock() {
    pthread_mutex_unlock(&m_mutex);
}

} // namespace mqd::platform
