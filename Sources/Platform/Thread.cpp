#include "Platform/Thread.h"

#include <atomic>

namespace mqd::platform {

namespace {
std::atomic<ThreadId> g_lastThreadId{0};
thread_local ThreadId t_threadId = 0;
} // namespace

ThreadId currentThreadId() {
    if (t_threadId == 0) t_threadId = g_lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_threadId;
}

} // namespace mqd::platform
