#include "kernels/CZOFRAContext.h"

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Platform/AddressSpace.h"
#include "kernels/ZOFRAKernels.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

CZOFRAContext::CZOFRAContext() : freeSlotHead(0), freeCalls(nullptr), m_callRecords(0), m_failed(false) {
    // Slot i of the free list links to slot i + 1; the slots are written as they are first used.
    ZOFRABufferSlot& spare = slots[ZOFRA_SPARE_SLOT];
    spare.data = nullptr;
    spare.capacity = 0;
    spare.refCount = 0; // the spare is never on the free list
    spare.state = 0;
    spare.notifyFlag = nullptr;
    spare.notifyFlag2 = nullptr;
    spare.held = 1; // every handle of the spare is valid
    // The records past the spare are never held. They are written once here so that their pages
    // are present: checking the handle of no buffer reads one of them, on the audio thread too.
    for (int32_t i = ZOFRA_SPARE_SLOT + 1; i < ZOFRA_HANDLE_SLOTS; i++)
        slots[i].held = 0;
}

CZOFRAContext::~CZOFRAContext() {
    runQueue();
    for (auto it = workspaces.first(); it; ++it)
        delete it.value();
    workspaces.clear();
    for (int32_t i = 0; i < m_firstUnused; ++i)
        releaseData(i);
    releaseData(ZOFRA_SPARE_SLOT);
    while (freeCalls != nullptr) {
        ZOFRAKernelCall* next = freeCalls->next;
        mqd::CBlockAllocator::free(freeCalls);
        freeCalls = next;
    }
}

CZOFRAContext* CZOFRAContext::create() {
    // A range of address space of its own is zero and takes memory only as pages are written; the
    // C heap's zeroed memory where the system refuses one.
    bool mapped = true;
    void* at = mqd::platform::mapAddressSpace(sizeof(CZOFRAContext));
    if (at == nullptr) {
        mapped = false;
        at = std::calloc(1, sizeof(CZOFRAContext));
        if (at == nullptr) mqd::fatalError("CZOFRAContext: out of memory");
    }
    auto* context = new (at) CZOFRAContext();
    context->m_mapped = mapped;
    return context;
}

namespace {

void runPlanStepKernel(ZOFRAKernelCall* call) {
    reinterpret_cast<CZOFRAPlanStep*>(call->argData[0])->runPlanStep(*call);
}

} // namespace

const ZOFRAKernelDescriptor CZOFRAContext::kPlanStep = {runPlanStepKernel, 1, 0, "plan-step"};

__thread double* t_zofraJoinedScratch = nullptr;

namespace {

// The process's scratch areas, made by ZOFRAScratchReserve and never given back: bit i of
// gScratchFree is set while area i is made and free.
constexpr int32_t kScratchAreasMost = 64;
double* gScratchAreas[kScratchAreasMost];
std::atomic<int32_t> gScratchClaimed{0};
std::atomic<int32_t> gScratchMade{0};
std::atomic<uint64_t> gScratchFree{0};
std::atomic<uint64_t> gStackScratchRuns{0};

} // namespace

void ZOFRAScratchReserve() {
    const unsigned processors = std::thread::hardware_concurrency();
    const int32_t most = processors == 0                            ? 4
                         : processors < unsigned(kScratchAreasMost) ? int32_t(processors)
                                                                    : kScratchAreasMost;
    int32_t index = gScratchClaimed.load(std::memory_order_relaxed);
    do {
        if (index >= most) return;
    } while (!gScratchClaimed.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
    constexpr size_t kBytes = ZOFRA_JOINED_SCRATCH_DOUBLES * sizeof(double);
    auto* area = static_cast<double*>(mqd::platform::mapAddressSpace(kBytes));
    if (area == nullptr) area = static_cast<double*>(std::calloc(1, kBytes));
    if (area == nullptr) return; // the index stays claimed and never free: plans use the stack
    // Written here, so that its pages are present before a plan on an audio thread runs on it.
    std::memset(area, 0, kBytes);
    gScratchAreas[index] = area;
    gScratchMade.fetch_add(1, std::memory_order_relaxed);
    gScratchFree.fetch_or(uint64_t(1) << index, std::memory_order_release);
}

int32_t ZOFRAScratchTake() {
    uint64_t free = gScratchFree.load(std::memory_order_relaxed);
    while (free != 0) {
        const int32_t index = __builtin_ctzll(free);
        if (gScratchFree.compare_exchange_weak(free, free & ~(uint64_t(1) << index),
                                               std::memory_order_acquire, std::memory_order_relaxed))
            return index;
    }
    return -1;
}

double* ZOFRAScratchArea(int32_t index) {
    return gScratchAreas[index];
}

void ZOFRAScratchGive(int32_t index) {
    gScratchFree.fetch_or(uint64_t(1) << index, std::memory_order_release);
}

void ZOFRANoteStackScratchRun() {
    gStackScratchRuns.fetch_add(1, std::memory_order_relaxed);
}

uint64_t ZOFRAStackScratchRuns() {
    return gStackScratchRuns.load(std::memory_order_relaxed);
}

int32_t ZOFRAScratchAreas() {
    return gScratchMade.load(std::memory_order_relaxed);
}

namespace {

// The call a kernel reads, field by field.
ZOFRAKernelCall planCallOf(const CZOFRAContext::PlanCall& p) {
    ZOFRAKernelCall call;
    std::memset(call.slotIndex, 0, sizeof call.slotIndex);
    call.next = nullptr;
    call.descriptor = p.descriptor;
    call.sampleCount = p.sampleCount;
    call.constant = p.constant;
    std::memcpy(call.argData, p.argData, sizeof call.argData);
    return call;
}

void runJoinedStepsKernel(ZOFRAKernelCall* call) {
    const auto* joined = reinterpret_cast<const CZOFRAContext::JoinedSteps*>(call->argData[0]);
    const ZOFRAKernelCall &first = joined->calls[0], &second = joined->calls[1];
    auto* step = reinterpret_cast<CZOFRAPlanStep*>(first.argData[0]);
    if (step->runPlanStepWith(first, second)) return;
    step->runPlanStep(first);
    reinterpret_cast<CZOFRAPlanStep*>(second.argData[0])->runPlanStep(second);
}

} // namespace

const ZOFRAKernelDescriptor CZOFRAContext::kPlanSteps = {runJoinedStepsKernel, 1, 0, "plan-steps"};

namespace {

void runJoinedCallsKernel(ZOFRAKernelCall* call) {
    auto* joined = reinterpret_cast<CZOFRAContext::JoinedSteps*>(call->argData[0]);
    ZOFRAKernelCall* calls = joined->calls;
    // A form that says it keeps chunks on scratch runs on the area that the plan's run holds
    // (t_zofraJoinedScratch); any other is given none, so that only what a form says decides.
    double* const area = t_zofraJoinedScratch;
    if (!joined->together->usesScratch) t_zofraJoinedScratch = nullptr;
    if (joined->count == 3)
        joined->together->runThree(&calls[0], &calls[1], &calls[2]);
    else
        joined->together->run(&calls[0], &calls[1]);
    t_zofraJoinedScratch = area;
}

} // namespace

const ZOFRAKernelDescriptor CZOFRAContext::kJoinedCalls = {runJoinedCallsKernel, 1, 0, "plan-calls"};

namespace {

// Whether a kernel call of the plan may write any of the `bytes` bytes at any of the `count`
// pointers of `data`. A kernel writes its written arguments' buffers from the pointer on, at most
// eight times its sample count (the largest change of rate), and a record within its own slot; a
// pointer within that reach of the data, before or in it, counts as a write.
bool mayWriteAny(const CZOFRAContext::PlanCall& call, const unsigned char* const* data, int32_t count,
                 size_t bytes) {
    const uintptr_t reach = uintptr_t(call.sampleCount > 0 ? call.sampleCount : 1) * 8 * sizeof(double);
    const int32_t args =
        call.descriptor->argCount < ZOFRA_MAX_ARGS ? call.descriptor->argCount : ZOFRA_MAX_ARGS;
    if (args <= 0) return false;
    // The written arguments only, by their bits.
    for (uint32_t written = uint32_t(call.descriptor->writeMask) & ((1u << args) - 1); written;
         written &= written - 1) {
        const int32_t a = __builtin_ctz(written);
        if (call.argData[a] == nullptr) continue;
        const auto p = reinterpret_cast<uintptr_t>(call.argData[a]);
        for (int32_t d = 0; d < count; d++) {
            const auto begin = reinterpret_cast<uintptr_t>(data[d]);
            if (p < begin + bytes && p + reach > begin) return true;
        }
    }
    return false;
}

} // namespace

void CZOFRAContext::moveStepsToNext() {
    // A step moves only to a later step.
    if (m_planStepCount < 2) return;
    for (int32_t i = 0; i < m_planCallCount; i++) {
        if (m_planCalls[i].descriptor != &kPlanStep) continue;
        const PlanCall moved = m_planCalls[i];
        const auto* step = reinterpret_cast<const CZOFRAPlanStep*>(moved.argData[0]);
        const uint32_t inputs = step->planStepInputs();
        if (inputs == 0) continue;
        // The step's input data, each `bytes` long, found once for the calls after it.
        const size_t bytes = size_t(moved.sampleCount > 0 ? moved.sampleCount : 0) * sizeof(double);
        const unsigned char* data[ZOFRA_MAX_ARGS];
        int32_t dataCount = 0;
        for (int32_t a = 1; a < ZOFRA_MAX_ARGS; a++)
            if ((inputs & (1u << a)) && moved.argData[a]) data[dataCount++] = moved.argData[a];
        // The next step, with only kernel calls between that write none of the step's data.
        int32_t j = i + 1;
        for (; j < m_planCallCount && m_planCalls[j].descriptor != &kPlanStep; j++)
            if (m_planCalls[j].descriptor == &kPlanSteps ||
                mayWriteAny(m_planCalls[j], data, dataCount, bytes))
                break;
        if (j == i + 1 || j == m_planCallCount || m_planCalls[j].descriptor != &kPlanStep ||
            !step->movesTo(*reinterpret_cast<const CZOFRAPlanStep*>(m_planCalls[j].argData[0])))
            continue;
        std::memmove(&m_planCalls[i], &m_planCalls[i + 1], size_t(j - 1 - i) * sizeof(PlanCall));
        m_planCalls[j - 1] = moved;
        i = j - 1;
    }
}

namespace {

// Whether two calls of one kernel that follow each other in a plan run together: the kernel has a
// form for that, and their memory is apart (the plan runs them on the same memory every block).
bool callsJoin(const CZOFRAContext::PlanCall& first, const CZOFRAContext::PlanCall& second) {
    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(first.descriptor);
    if (together == nullptr) return false;
    const ZOFRAKernelCall a = planCallOf(first), b = planCallOf(second);
    return together->apart(&a, &b);
}

bool sameKernel(const CZOFRAContext::PlanCall& a, const CZOFRAContext::PlanCall& b) {
    return a.descriptor == b.descriptor && a.sampleCount == b.sampleCount;
}

// The memory a call of a plan touches: its arguments' ranges and which of them it writes; `known`
// false for a call whose kernel does not say (ZOFRACallReach), which meets every other call.
using CallReach = CZOFRAContext::PlanCallReach;

CallReach reachOf(const CZOFRAContext::PlanCall& p) {
    CallReach r{};
    size_t bytes[ZOFRA_MAX_ARGS];
    r.known = ZOFRACallReach(p.descriptor, p.sampleCount, bytes);
    if (!r.known) return r;
    r.low = UINTPTR_MAX;
    for (int32_t a = 0; a < ZOFRA_MAX_ARGS && a < p.descriptor->argCount; a++) {
        if (p.argData[a] == nullptr || bytes[a] == 0) continue;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(p.argData[a]);
        r.begin[r.count] = begin;
        r.end[r.count] = begin + bytes[a];
        if ((p.descriptor->writeMask >> a) & 1) r.writes |= 1u << r.count;
        r.low = begin < r.low ? begin : r.low;
        r.high = r.end[r.count] > r.high ? r.end[r.count] : r.high;
        r.count++;
    }
    return r;
}

// Whether the order of two calls matters: either is of a kernel that does not say what it
// touches, or one writes memory that the other reads or writes.
bool callsMeet(const CallReach& x, const CallReach& y) {
    if (!x.known || !y.known) return true;
    if (x.count == 0 || y.count == 0 || (x.writes | y.writes) == 0 || x.high <= y.low || y.high <= x.low)
        return false;
    for (int32_t a = 0; a < x.count; a++)
        for (int32_t b = 0; b < y.count; b++)
            if ((((x.writes >> a) | (y.writes >> b)) & 1) && x.begin[a] < y.end[b] && y.begin[b] < x.end[a])
                return true;
    return false;
}

} // namespace

void CZOFRAContext::bringCallsTogether() {
    CallReach* const reach = m_togetherReach;
    PlanCall* const moved = m_togetherMoved;
    for (int32_t j = 1; j < m_planCallCount; j++) {
        const PlanCall& call = m_planCalls[j];
        const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(call.descriptor);
        if (together == nullptr || sameKernel(m_planCalls[j - 1], call)) continue;
        // The nearest earlier call of the kernel, and the run of its calls that ends there.
        int32_t i = j - 2;
        const int32_t lowest = j - kTogetherReach > 0 ? j - kTogetherReach : 0;
        while (i >= lowest && !sameKernel(m_planCalls[i], call))
            i--;
        if (i < lowest) continue;
        int32_t first = i;
        while (first > 0 && first > i - 2 && sameKernel(m_planCalls[first - 1], call))
            first--;
        const int32_t run = i - first + 1;
        if (run > 2 || (run == 2 && together->runThree == nullptr) ||
            (first > 0 && sameKernel(m_planCalls[first - 1], call)))
            continue;
        // The calls between that the call depends on, from the last back: those whose order
        // against it or against another of them matters. They move up before the run with it.
        const int32_t span = j - first; // reach[0] is the run's first call, reach[span] the call
        for (int32_t k = 0; k <= span; k++)
            reach[k] = reachOf(m_planCalls[first + k]);
        bool needed[kTogetherReach + 3] = {};
        needed[span] = true;
        bool movable = true;
        for (int32_t k = span - 1; k > i - first && movable; k--) {
            for (int32_t d = k + 1; d <= span && !needed[k]; d++)
                needed[k] = needed[d] && callsMeet(reach[k], reach[d]);
            // What moves before the run must not meet it.
            for (int32_t r = 0; r < run && needed[k] && movable; r++)
                movable = !callsMeet(reach[k], reach[r]);
        }
        if (!movable) continue;
        // The new order from the run's first call on: the needed calls between, the run, the call,
        // then the others between in their order.
        int32_t to = 0;
        for (int32_t k = run; k < span; k++)
            if (needed[k]) moved[to++] = m_planCalls[first + k];
        for (int32_t k = 0; k < run; k++)
            moved[to++] = m_planCalls[first + k];
        moved[to++] = call;
        for (int32_t k = run; k < span; k++)
            if (!needed[k]) moved[to++] = m_planCalls[first + k];
        std::memcpy(&m_planCalls[first], moved, size_t(to) * sizeof(PlanCall));
    }
}

void CZOFRAContext::joinPlanSteps() {
    m_planUsesScratch = false;
    moveStepsToNext();
    bringCallsTogether();
    int32_t joined = 0, to = 0;
    for (int32_t i = 0; i < m_planCallCount; i++) {
        const PlanCall& p = m_planCalls[i];
        // Calls i to i + count - 1 become one entry that runs them through `descriptor`.
        auto joinCalls = [&](const ZOFRAKernelDescriptor* descriptor, int32_t count) {
            JoinedSteps& j = m_joinedSteps[joined++];
            for (int32_t k = 0; k < count; k++)
                j.calls[k] = planCallOf(m_planCalls[i + k]);
            j.count = count;
            j.together = descriptor == &kJoinedCalls ? ZOFRACallsTogetherOf(p.descriptor) : nullptr;
            if (j.together != nullptr && j.together->usesScratch) m_planUsesScratch = true;
            PlanCall& q = m_planCalls[to++];
            q.descriptor = descriptor;
            q.sampleCount = p.sampleCount;
            q.constant = 0.0;
            std::memset(q.argData, 0, sizeof q.argData);
            q.argData[0] = reinterpret_cast<unsigned char*>(&j);
            i += count - 1;
        };
        auto joinPair = [&](const ZOFRAKernelDescriptor* descriptor) { joinCalls(descriptor, 2); };
        if (joined < kJoinedSteps && i + 1 < m_planCallCount && p.descriptor == &kPlanStep &&
            m_planCalls[i + 1].descriptor == &kPlanStep) {
            if (reinterpret_cast<const CZOFRAPlanStep*>(p.argData[0])
                    ->joinsWith(*reinterpret_cast<const CZOFRAPlanStep*>(m_planCalls[i + 1].argData[0]))) {
                joinPair(&kPlanSteps);
                continue;
            }
        }
        if (joined < kJoinedSteps && i + 2 < m_planCallCount && sameKernel(p, m_planCalls[i + 1]) &&
            sameKernel(p, m_planCalls[i + 2]) && ZOFRACallsTogetherOf(p.descriptor) != nullptr &&
            ZOFRACallsTogetherOf(p.descriptor)->runThree != nullptr && callsJoin(p, m_planCalls[i + 1]) &&
            callsJoin(p, m_planCalls[i + 2]) && callsJoin(m_planCalls[i + 1], m_planCalls[i + 2])) {
            joinCalls(&kJoinedCalls, 3);
            continue;
        }
        if (joined < kJoinedSteps && i + 1 < m_planCallCount &&
            p.descriptor == m_planCalls[i + 1].descriptor &&
            p.sampleCount == m_planCalls[i + 1].sampleCount && callsJoin(p, m_planCalls[i + 1])) {
            joinPair(&kJoinedCalls);
            continue;
        }
        if (to != i) m_planCalls[to] = p;
        to++;
    }
    m_planCallCount = to;
}

void CZOFRAContext::prefaultPlan() {
    if (!m_mapped) return;
    constexpr uintptr_t kPage = 4096;
    const uintptr_t a = reinterpret_cast<uintptr_t>(&m_planCalls[0]) / kPage * kPage;
    const uintptr_t b =
        (reinterpret_cast<uintptr_t>(&m_joinedSteps[kJoinedSteps]) + kPage - 1) / kPage * kPage;
    mqd::platform::prefaultAddressSpace(reinterpret_cast<void*>(a), size_t(b - a));
}

void CZOFRAContext::prefaultUnusedSlots(int32_t count) {
    if (!m_mapped || count <= 0 || m_firstUnused >= ZOFRA_SLOT_COUNT) return;
    const int32_t end = m_firstUnused + count < ZOFRA_SLOT_COUNT ? m_firstUnused + count : ZOFRA_SLOT_COUNT;
    // Whole pages only; the pages the ranges start in hold used slots and are present already.
    auto prefault = [](const void* from, const void* to) {
        constexpr uintptr_t kPage = 4096;
        const uintptr_t a = (reinterpret_cast<uintptr_t>(from) + kPage - 1) / kPage * kPage;
        const uintptr_t b = (reinterpret_cast<uintptr_t>(to) + kPage - 1) / kPage * kPage;
        if (a < b) mqd::platform::prefaultAddressSpace(reinterpret_cast<void*>(a), size_t(b - a));
    };
    prefault(&slots[m_firstUnused], &slots[end]);
}

void CZOFRAContext::destroy(CZOFRAContext* context) {
    if (context == nullptr) return;
    const bool mapped = context->m_mapped;
    context->~CZOFRAContext();
    if (mapped)
        mqd::platform::unmapAddressSpace(context, sizeof(CZOFRAContext));
    else
        std::free(context);
}

void CZOFRAContext::fail(const char* what, int32_t value) {
    // One line per failure episode: the flag latches until the owner clears it, so a graph that
    // keeps running out of buffers does not flood the log from the audio thread.
    if (!m_failed) mqd::writeTraceLine("CZOFRAContext: %s (%d)", what, static_cast<int>(value));
    m_failed = true;
    m_failures++;
}

int32_t CZOFRAContext::roomFor(int32_t bytes) {
    int32_t size = 8;
    while (size < bytes && size < (1 << 30))
        size <<= 1;
    return size < bytes ? bytes : size;
}

unsigned char* CZOFRAContext::allocateData(int32_t index, int32_t bytes) {
    constexpr uintptr_t kAlign = 32;
    // The 16 bytes of room for the move cost a pooled block one class of 16 bytes more, and a
    // block off a real-time thread the C heap's 16. A real-time thread's larger block would move up
    // a quarter step of the reserve's classes (a buffer of 512 frames, 4096 bytes, into 5120:
    // a quarter more of every instance's buffers): it takes the allocator's block as it comes, on
    // a 16-byte boundary and on a 32-byte one every other time.
    const uint64_t room = static_cast<uint64_t>(bytes) + (kAlign - 16);
    const bool move = room <= mqd::CBlockAllocator::kMaxPooledSize || !mqd::CBlockAllocator::realtimeThread();
    auto* block = static_cast<unsigned char*>(mqd::CBlockAllocator::allocate(move ? room : uint64_t(bytes)));
    if (!move) {
        m_dataShift[index] = 0;
        return block;
    }
    const uintptr_t shift = (kAlign - (reinterpret_cast<uintptr_t>(block) & (kAlign - 1))) & (kAlign - 1);
    m_dataShift[index] = static_cast<uint8_t>(shift);
    return block + shift;
}

void CZOFRAContext::releaseData(int32_t index) {
    ZOFRABufferSlot& s = slots[index];
    if (s.data != nullptr) mqd::CBlockAllocator::free(s.data - m_dataShift[index]);
    s.data = nullptr;
    s.capacity = 0;
}

int32_t CZOFRAContext::freeSlotCount() const {
    int32_t count = 0;
    for (int32_t s = freeSlotHead; s != -1;
         s = s < m_firstUnused ? slots[s].refCount : (s + 1 < ZOFRA_SLOT_COUNT ? s + 1 : -1))
        ++count;
    return count;
}

ZOFRABufferHandle CZOFRAContext::takeRecord(int32_t bytes) {
    // A record taken is one the block starts afresh (a fade's state set by its first call), which
    // the blocks after it would not: such a block is no plan.
    m_planVeto |= m_planRecording | m_planProbing;
    const int32_t index = freeSlotHead;
    if (index >= 0 && index < m_firstUnused && bytes >= 0) {
        const ZOFRABufferSlot& s = slots[index];
        if (s.data != nullptr && s.capacity / 4 >= roomFor(bytes)) releaseData(index);
    }
    return takeBuffer(bytes);
}

ZOFRABufferHandle CZOFRAContext::takeBufferSlow(int32_t bytes) {
    // A slot given data (or new data: its old data goes back, and a call of the block may have
    // named it) changes what the block's calls name: such a block is no plan.
    m_planVeto |= m_planRecording | m_planProbing;
    if (bytes < 0) bytes = 0;
    int32_t index = freeSlotHead;
    if (index == -1) {
        fail("no free buffer slot; handing out a silent spare buffer", bytes);
        index = ZOFRA_SPARE_SLOT;
        ZOFRABufferSlot& spare = slots[index];
        if (spare.capacity < bytes) {
            releaseData(index);
            spare.data = allocateData(index, bytes);
            std::memset(spare.data, 0, static_cast<size_t>(bytes));
            spare.capacity = bytes;
        }
        return ZOFRAMakeHandle(index, 0);
    }
    if (bytes > m_largestBytes) m_largestBytes = bytes;
    if (index >= m_firstUnused) prepareSlots(index);
    ZOFRABufferSlot& s = holdFirstFree();
    if (s.capacity < bytes || s.data == nullptr) {
        // A slot that must grow grows to the power of two at or above the request: the free list
        // hands slots out in changing order, and as a slot's size only ever doubles, each slot is
        // replaced a few times at most before every size it meets fits, however the order
        // changes. (Growing every slot to the largest request seen so far would give each small
        // record held for the life of a part, in every parked part too, the room of the largest
        // oversampled block.) Even an empty buffer gets an address, so that calls which touch
        // nothing can still run. The data comes from the framework's allocator, which serves a
        // thread that processes audio from its reserve, never from the C heap.
        const int32_t size = roomFor(bytes);
        releaseData(index);
        s.data = allocateData(index, size);
        s.capacity = size;
    }
    return ZOFRAMakeHandle(index, 0);
}

void CZOFRAContext::armNotify(ZOFRABufferHandle handle, unsigned char* flag, unsigned char* flag2) {
    const int32_t slot = validSlot(handle);
    if (slot < 0 || slot == ZOFRA_SPARE_SLOT) {
        fail("notify on an invalid buffer handle", handle);
        return;
    }
    ZOFRABufferSlot& s = slots[slot];
    s.state |= ZOFRA_SLOT_NOTIFY;
    s.notifyFlag = flag;
    s.notifyFlag2 = flag2;
}

void CZOFRAContext::disarmNotify(ZOFRABufferHandle handle) {
    const int32_t slot = validSlot(handle);
    if (slot >= 0) slots[slot].state &= ~ZOFRA_SLOT_NOTIFY;
}

ZOFRAKernelCall* CZOFRAContext::newCallRecord() {
    auto* call = static_cast<ZOFRAKernelCall*>(mqd::CBlockAllocator::allocate(sizeof(ZOFRAKernelCall)));
    std::memset(call, 0, sizeof(ZOFRAKernelCall));
    ++m_callRecords;
    return call;
}

ZOFRAKernelCall* CZOFRAContext::acquireCall(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount) {
    ZOFRAKernelCall* call = takeCallRecord();
    call->descriptor = descriptor;
    call->sampleCount = sampleCount;
    call->next = nullptr;
    for (int i = 0; i < ZOFRA_MAX_ARGS; ++i) {
        call->slotIndex[i] = -1;
        call->argData[i] = nullptr;
    }
    return call;
}

void CZOFRAContext::setCallArgument(ZOFRAKernelCall* call, int index, ZOFRABufferHandle handle) {
    if (index < 0 || index >= ZOFRA_MAX_ARGS) return;
    const int32_t slot = validSlot(handle);
    if (slot < 0) {
        // Left without a slot: the call will not run.
        call->slotIndex[index] = -1;
        call->argData[index] = nullptr;
        return;
    }
    if (slot != ZOFRA_SPARE_SLOT) ++slots[slot].refCount;
    call->slotIndex[index] = slot;
    call->argData[index] =
        slots[slot].data != nullptr ? slots[slot].data + ZOFRAHandleOffset(handle) : nullptr;
}

void CZOFRAContext::enqueueCall(ZOFRAKernelCall* call) {
    complete(call);
}

void CZOFRAContext::silenceCall(ZOFRAKernelCall* call, int32_t argCount) {
    fail("kernel call with a missing or spare buffer was not run", argCount);
    // Silence in place of the result: clear the first (written) argument when it is a real
    // buffer, as far as the sample count and the slot's room go.
    const int32_t slot = argCount >= 1 ? call->slotIndex[0] : -1;
    if (slot >= 0 && slot != ZOFRA_SPARE_SLOT && call->argData[0] != nullptr && call->sampleCount > 0) {
        const ZOFRABufferSlot& s = slots[slot];
        const int64_t offset = call->argData[0] - s.data;
        const int64_t room = static_cast<int64_t>(s.capacity) - offset;
        int64_t bytes = static_cast<int64_t>(call->sampleCount) * 8;
        if (bytes > room) bytes = room;
        if (offset >= 0 && bytes > 0) std::memset(call->argData[0], 0, static_cast<size_t>(bytes));
    }
}

void CZOFRAContext::complete(ZOFRAKernelCall* call) {
    const ZOFRAKernelDescriptor* d = call->descriptor;
    int32_t argCount = d != nullptr ? d->argCount : 0;
    if (argCount > ZOFRA_MAX_ARGS) argCount = ZOFRA_MAX_ARGS;

    bool runnable = d != nullptr && d->kernel != nullptr && argCount >= 1;
    for (int32_t i = 0; i < argCount && runnable; ++i) {
        const int32_t slot = call->slotIndex[i];
        if (slot < 0 || slot == ZOFRA_SPARE_SLOT || call->argData[i] == nullptr) runnable = false;
    }

    if (m_planRecording) vetoPlan();
    if (runnable)
        d->kernel(call);
    else
        silenceCall(call, argCount);

    for (int32_t i = argCount - 1; i >= 0; --i) {
        const int32_t slot = call->slotIndex[i];
        if (slot < 0 || slot == ZOFRA_SPARE_SLOT) continue;
        fireNotify(slots[slot]);
        dropReference(slot);
    }

    call->next = freeCalls;
    freeCalls = call;
}

inline void CZOFRAContext::runCall(ZOFRAKernelCall* call, const ZOFRABufferHandle* handles) {
    // The references an issued call would take on its arguments are dropped again when it
    // completes, and the caller holds every argument for the whole issue: the counts are left
    // alone and only the armed notices are looked for.
    const ZOFRAKernelDescriptor* d = call->descriptor;
    int32_t argCount = d != nullptr ? d->argCount : 0;
    if (argCount > ZOFRA_MAX_ARGS) argCount = ZOFRA_MAX_ARGS;
    bool runnable = d != nullptr && d->kernel != nullptr && argCount >= 1;
    int32_t notify = 0;
    for (int32_t i = 0; i < argCount; ++i) {
        const ZOFRABufferHandle h = handles[i];
        const int32_t slot = validSlot(h);
        if (slot < 0) {
            call->slotIndex[i] = -1;
            call->argData[i] = nullptr;
            runnable = false;
            continue;
        }
        const ZOFRABufferSlot& s = slots[slot];
        call->slotIndex[i] = slot;
        call->argData[i] = s.data != nullptr ? s.data + ZOFRAHandleOffset(h) : nullptr;
        if (slot == ZOFRA_SPARE_SLOT || s.data == nullptr) runnable = false;
        notify |= s.state;
    }
    if (m_planRecording) notePlanCall(call, runnable && !(notify & ZOFRA_SLOT_NOTIFY));
    if (runnable)
        d->kernel(call);
    else
        silenceCall(call, argCount);
    if (notify & ZOFRA_SLOT_NOTIFY) {
        for (int32_t i = argCount - 1; i >= 0; --i) {
            const int32_t slot = call->slotIndex[i];
            if (slot < 0 || slot == ZOFRA_SPARE_SLOT) continue;
            fireNotify(slots[slot]);
        }
    }
    call->next = freeCalls;
    freeCalls = call;
}

void CZOFRAContext::issueCall(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount,
                              ZOFRABufferHandle h0, ZOFRABufferHandle h1, ZOFRABufferHandle h2,
                              ZOFRABufferHandle h3, ZOFRABufferHandle h4, ZOFRABufferHandle h5,
                              ZOFRABufferHandle h6) {
    ZOFRAKernelCall* call = takeCallRecord();
    call->descriptor = descriptor;
    call->sampleCount = sampleCount;
    const ZOFRABufferHandle handles[ZOFRA_MAX_ARGS] = {h0, h1, h2, h3, h4, h5, h6};
    runCall(call, handles);
}

void CZOFRAContext::issueCallWithConstant(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount,
                                          double constant, ZOFRABufferHandle h0, ZOFRABufferHandle h1,
                                          ZOFRABufferHandle h2, ZOFRABufferHandle h3, ZOFRABufferHandle h4,
                                          ZOFRABufferHandle h5, ZOFRABufferHandle h6) {
    ZOFRAKernelCall* call = takeCallRecord();
    call->descriptor = descriptor;
    call->sampleCount = sampleCount;
    call->constant = constant;
    const ZOFRABufferHandle handles[ZOFRA_MAX_ARGS] = {h0, h1, h2, h3, h4, h5, h6};
    runCall(call, handles);
}
