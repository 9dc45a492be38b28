// The kernel context of one plug-in instance: a fixed pool of reference-counted buffer slots,
// the pooled call records and the registry of per-context workspaces.
//
// Every kernel call runs on the issuing thread before the issue returns, in issue order. The
// context is used by one thread at a time and takes no lock. Taking and releasing buffers and
// issuing calls are constant-time; memory is allocated only when a slot must grow or the call
// record pool is empty, so a steady block loop allocates nothing.
//
// Faults of the caller (an exhausted pool, a handle that names no held slot) never index outside
// the pool: they raise the context's failure flag, write one line to the debug log and give
// silence: an exhausted pool hands out a spare, all-zero buffer that no kernel writes, and a call
// that names such a buffer or an invalid handle does not run; its first (written) argument is
// cleared instead when it is a real buffer.
#pragma once

#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "kernels/CZOFRAContextWorkspace.h"
#include "kernels/ZOFRAKernelCall.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

struct ZOFRACallsTogether;

// Working memory of the kernels' forms that run calls together (ZOFRACallsTogether), in doubles:
// a chunk of every lane of the widest forms (the tube and one-pole stages of three channel pairs;
// the attack and transient stages of two groups keep their envelopes there too). A plan that holds
// such calls runs their forms on an area of the process's scratch rather than on the stack: a
// program switch that brings in the first run of a wide form then writes no page of the audio
// thread's stack that its first call did not (each such page a page fault in the call).
constexpr int32_t ZOFRA_JOINED_SCRATCH_DOUBLES = 1536;

// The scratch area of the plan that runs on this thread, or null outside one.
extern __thread double* t_zofraJoinedScratch;

// The process's scratch areas. An area serves one plan's run at a time, so the process needs as
// many as plans run at once: no more than its processors, however many instances it holds. Each
// context asks for one more where blocking is allowed (ZOFRAScratchReserve, at its resume), up to
// the processors' count, and the area's pages are written there; a plan takes an area for its run
// and gives it back at its end, lock-free. A plan that finds none free (more plans at once than
// areas) runs its forms on the stack.
void ZOFRAScratchReserve();
int32_t ZOFRAScratchTake(); // the area's index, or -1 when none is free
double* ZOFRAScratchArea(int32_t index);
void ZOFRAScratchGive(int32_t index);
int32_t ZOFRAScratchAreas(); // areas made so far
// Counts the forms run on the stack for want of an area (ZOFRARunOnStackScratch), and reads the count.
void ZOFRANoteStackScratchRun();
uint64_t ZOFRAStackScratchRuns();

// For a form run outside a plan (the tests and benchmarks of a kernel, which find no scratch):
// runs it again on the same calls with a scratch on the stack, in a frame of its own.
template <class... Calls>
__attribute__((noinline)) void ZOFRARunOnStackScratch(void (*form)(Calls...), Calls... calls) {
    alignas(32) double scratch[ZOFRA_JOINED_SCRATCH_DOUBLES];
    ZOFRANoteStackScratchRun();
    t_zofraJoinedScratch = scratch;
    form(calls...);
    t_zofraJoinedScratch = nullptr;
}

constexpr int32_t ZOFRA_SLOT_COUNT = 4000;
// Slot index of the spare buffer handed out when every slot of the pool is held.
constexpr int32_t ZOFRA_SPARE_SLOT = ZOFRA_SLOT_COUNT;
// Slot records a handle can name (its 12 slot bits): the pool, the spare, and records past the
// spare that are never held, so that any handle indexes a record and "no buffer" (all bits set)
// names one that is not held.
constexpr int32_t ZOFRA_HANDLE_SLOTS = 4096;
static_assert(ZOFRA_HANDLE_SLOTS == 0xFFF + 1 && ZOFRA_SPARE_SLOT < 0xFFF,
              "every slot index of a handle has a record, and no buffer names one past the spare");
// Slot state bit: the next completed call that uses the slot sets both notify flags to 1.
constexpr int32_t ZOFRA_SLOT_NOTIFY = 0x20000000;

struct ZOFRABufferSlot {
    unsigned char* data; // from the framework's allocator, null until first needed
    int32_t capacity;    // bytes at data; never shrinks
    int32_t refCount;    // holders while held; next free slot (-1 ends) while free
    int32_t state;       // ZOFRA_SLOT_NOTIFY or 0
    // 1 while held, and always for the spare. Beside the count (in the record's padding) rather
    // than in a table of its own, so that checking a handle and counting its holders touch one
    // cache line, not two.
    int32_t held;
    unsigned char* notifyFlag;
    unsigned char* notifyFlag2;
};
static_assert(sizeof(ZOFRABufferSlot) == 40, "the held flag fills the padding after the state");

// A caller that runs in a recorded plan as a step of its own (see notePlanStep): called back
// where its calls stood, with the block's frames as the call's sample count and the data pointers
// it noted as the call's arguments after the first (which names the step).
class CZOFRAPlanStep {
public:
    virtual void runPlanStep(const ZOFRAKernelCall& call) = 0;
    // Runs this step and `next`, the step that follows it at once in the plan, together where it
    // can: nothing runs between them, so each finds its data as it would one after the other.
    // False, with nothing done, where it cannot.
    virtual bool runPlanStepWith(const ZOFRAKernelCall& call, const ZOFRAKernelCall& next) {
        (void)call;
        (void)next;
        return false;
    }
    // What kind of step this is, for a step that runs together with others of its kind (null: none).
    virtual const void* planStepKind() const { return nullptr; }
    // Whether this step and `next`, following it at once, stand in the plan as one entry that runs
    // them together where it can (runPlanStepWith): by default, two steps of one kind.
    virtual bool joinsWith(const CZOFRAPlanStep& next) const {
        return planStepKind() != nullptr && planStepKind() == next.planStepKind();
    }
    // Whether this step may run later, just before `next` (the next step of the plan), where no call
    // between them writes what it reads: the step's data given by the bits of planStepInputs (bit k:
    // the step's argument k), each read over the step's sample count.
    virtual bool movesTo(const CZOFRAPlanStep& next) const {
        (void)next;
        return false;
    }
    virtual uint32_t planStepInputs() const { return 0; }

protected:
    ~CZOFRAPlanStep() = default;
};

class CZOFRAContext {
public:
    CZOFRAContext(const CZOFRAContext&) = delete;
    CZOFRAContext& operator=(const CZOFRAContext&) = delete;

    // A context in zero memory of its own that takes memory only as its slots are first used (a
    // slot never used reads as empty), and its destruction. The only way to make one.
    static CZOFRAContext* create();
    static void destroy(CZOFRAContext* context);
    // Gives the memory of the next `count` slots that were never used its pages now, without
    // writing them, so that the audio thread that first uses them meets no page fault. Not while
    // the context is in use on another thread (resume, off the audio thread).
    void prefaultUnusedSlots(int32_t count);

    // --- Buffers ---------------------------------------------------------------------------
    // Takes the most recently freed slot with one reference and room for `bytes` (a slot that is
    // too small gets new data of exactly that size; the old content is not kept). Returns its
    // handle with offset 0. An exhausted pool returns the spare buffer and raises the failure flag.
    ZOFRABufferHandle takeBuffer(int32_t bytes) {
        // The steady case inline: a free slot whose data already has the room (a slot never used
        // has none).
        const int32_t index = freeSlotHead;
        if (index < 0 || bytes < 0 || bytes > m_largestBytes) return takeBufferSlow(bytes);
        const ZOFRABufferSlot& s = slots[index];
        if (s.capacity < bytes || s.data == nullptr) return takeBufferSlow(bytes);
        holdFirstFree();
        return ZOFRAMakeHandle(index, 0);
    }
    // The same operation under the name the callers that make their outputs use.
    ZOFRABufferHandle newBuffer(int32_t bytes) { return takeBuffer(bytes); }
    // Replaces a buffer the caller holds (or no buffer) by a fresh one of `bytes`: what releasing
    // it and taking a buffer give. Where the caller is the slot's only holder and the slot has the
    // room, that pair hands the same slot back (the released slot heads the free list), so the
    // slot stays held and only its state becomes a fresh one's: the steady case of a worker that
    // renews its output buffer at every block.
    ZOFRABufferHandle renewBuffer(ZOFRABufferHandle handle, int32_t bytes) {
        const int32_t index = ZOFRAHandleSlot(handle);
        ZOFRABufferSlot& s = slots[index];
        if (s.held && s.refCount == 1 && index != ZOFRA_SPARE_SLOT && bytes >= 0 && bytes <= m_largestBytes &&
            s.capacity >= bytes && s.data != nullptr) {
            s.state = 0;
            s.notifyFlag = nullptr;
            s.notifyFlag2 = nullptr;
            return ZOFRAMakeHandle(index, 0);
        }
        if (handle != ZOFRA_NO_BUFFER) releaseBuffer(handle);
        return takeBuffer(bytes);
    }
    // Takes a slot for a small record that its owner holds as long as it lives (a state, a
    // fade's values), while it is set aside too: like takeBuffer, but where the free slot's data is
    // four times the record's room or more (a slot that held blocks), the slot gets data of the
    // record's own size, and the large data goes back to the allocator for the blocks that need
    // it. So records built on recycled slots keep no block's room for the life of their owner.
    ZOFRABufferHandle takeRecord(int32_t bytes);
    // One more holder of the handle's slot.
    void addBufferRef(ZOFRABufferHandle handle) {
        const int32_t slot = validSlot(handle);
        if (slot < 0) {
            fail("reference to an invalid buffer handle", handle);
            return;
        }
        if (slot != ZOFRA_SPARE_SLOT) ++slots[slot].refCount;
    }
    // One holder less; the last one returns the slot to the head of the free list (its data stays).
    void releaseBuffer(ZOFRABufferHandle handle) {
        const int32_t slot = validSlot(handle);
        if (slot < 0) {
            fail("release of an invalid buffer handle", handle);
            return;
        }
        dropReference(slot);
    }
    // One-shot notice: the next call that uses the slot sets both bytes to 1 when it completes.
    void armNotify(ZOFRABufferHandle handle, unsigned char* flag, unsigned char* flag2);
    void disarmNotify(ZOFRABufferHandle handle);
    // Address the handle names (slot data plus offset), or null for an invalid handle.
    unsigned char* bufferData(ZOFRABufferHandle handle) const {
        const int32_t slot = validSlot(handle);
        if (slot < 0 || slots[slot].data == nullptr) return nullptr;
        return slots[slot].data + ZOFRAHandleOffset(handle);
    }
    double* bufferSamples(ZOFRABufferHandle handle) const {
        return reinterpret_cast<double*>(bufferData(handle));
    }
    // The samples of a held slot with data, or null for no buffer, a slot not held or the spare.
    double* heldSamples(ZOFRABufferHandle handle) const {
        return handle != ZOFRA_NO_BUFFER && holdsData(handle) ? bufferSamples(handle) : nullptr;
    }

    // --- Calls -----------------------------------------------------------------------------
    // Runs the descriptor's kernel on its argCount handles (further handles are ignored) and
    // returns once it has completed, its notifications have fired and its references are
    // released. The form without a constant leaves the record's previous constant.
    void issueCall(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount, ZOFRABufferHandle h0,
                   ZOFRABufferHandle h1 = ZOFRA_NO_BUFFER, ZOFRABufferHandle h2 = ZOFRA_NO_BUFFER,
                   ZOFRABufferHandle h3 = ZOFRA_NO_BUFFER, ZOFRABufferHandle h4 = ZOFRA_NO_BUFFER,
                   ZOFRABufferHandle h5 = ZOFRA_NO_BUFFER, ZOFRABufferHandle h6 = ZOFRA_NO_BUFFER);
    void issueCallWithConstant(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount, double constant,
                               ZOFRABufferHandle h0, ZOFRABufferHandle h1 = ZOFRA_NO_BUFFER,
                               ZOFRABufferHandle h2 = ZOFRA_NO_BUFFER, ZOFRABufferHandle h3 = ZOFRA_NO_BUFFER,
                               ZOFRABufferHandle h4 = ZOFRA_NO_BUFFER, ZOFRABufferHandle h5 = ZOFRA_NO_BUFFER,
                               ZOFRABufferHandle h6 = ZOFRA_NO_BUFFER);
    // Whether the handle names a held slot with data (a kernel call on it runs).
    bool holdsData(ZOFRABufferHandle handle) const {
        const int32_t slot = validSlot(handle);
        return slot >= 0 && slot != ZOFRA_SPARE_SLOT && slots[slot].data != nullptr;
    }

    // The steps of an issue for callers that fill the record themselves: take a record, set one
    // argument after the other (each takes a reference on its slot), then hand the record to
    // enqueueCall, which runs it at once and recycles it.
    ZOFRAKernelCall* acquireCall(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount);
    void setCallArgument(ZOFRAKernelCall* call, int index, ZOFRABufferHandle handle);
    void enqueueCall(ZOFRAKernelCall* call);
    // Drain point for deferred calls: nothing is ever deferred, so it returns at once.
    void runQueue() {}

    // --- Failure flag ----------------------------------------------------------------------
    // Raised by an exhausted pool or a call or buffer operation on an invalid handle. The flag
    // stays up (it keeps the log to one line an episode); the count tells a caller whether its
    // own operations failed, however often the pool has failed before.
    bool hasFailed() const { return m_failed; }
    void clearFailure() { m_failed = false; }
    uint32_t failures() const { return m_failures; }

    // --- Inspection, for tests and diagnostics ---------------------------------------------
    const ZOFRABufferSlot& slot(int32_t index) const {
        const_cast<CZOFRAContext*>(this)->prepareSlots(index);
        return slots[index];
    }
    int32_t firstFreeSlot() const { return freeSlotHead; }
    int32_t freeSlotCount() const;
    int32_t callRecordCount() const { return m_callRecords; }

    // Workspaces by key, owned by the context (deleted through their virtual destructor when it
    // is destroyed). Their users find or create them.
    mqd::CSortedMap<int32_t, CZOFRAContextWorkspace*> workspaces;

private:
    // Slot index of a handle that names a held slot or the spare, else -1. One look at the held
    // flag: every index a handle can name has a record, the spare's flag is always set, and the
    // records past it (among them the one "no buffer" names) are never held.
    int32_t validSlot(ZOFRABufferHandle handle) const {
        const int32_t slot = ZOFRAHandleSlot(handle);
        return slots[slot].held ? slot : -1;
    }
    void dropReference(int32_t slot) {
        if (slot == ZOFRA_SPARE_SLOT) return;
        ZOFRABufferSlot& s = slots[slot];
        if (s.refCount == 1) {
            s.refCount = freeSlotHead;
            freeSlotHead = slot;
            s.held = 0;
        } else {
            --s.refCount;
        }
    }
    // Sets the slot's armed notice off, once.
    static void fireNotify(ZOFRABufferSlot& s) {
        if (!(s.state & ZOFRA_SLOT_NOTIFY)) return;
        if (s.notifyFlag != nullptr) *s.notifyFlag = 1;
        if (s.notifyFlag2 != nullptr) *s.notifyFlag2 = 1;
        s.state &= ~ZOFRA_SLOT_NOTIFY;
    }
    // A pooled call record (a new one when the pool is empty); its fields are the last user's.
    ZOFRAKernelCall* takeCallRecord() {
        ZOFRAKernelCall* call = freeCalls;
        if (call == nullptr) return newCallRecord();
        freeCalls = call->next;
        return call;
    }
    ZOFRAKernelCall* newCallRecord();
    // Gives the slots up to `index` that were never used their state of a new context (free,
    // linked to the next slot, no data; the zero memory they start in holds all but the link). A
    // context touches its slots' memory only as far as it uses them: most instances use a few
    // hundred of the 4000.
    void prepareSlots(int32_t index) {
        for (; m_firstUnused <= index && m_firstUnused < ZOFRA_SLOT_COUNT; ++m_firstUnused) {
            ZOFRABufferSlot& s = slots[m_firstUnused];
            s.data = nullptr;
            s.capacity = 0;
            s.refCount = m_firstUnused + 1 < ZOFRA_SLOT_COUNT ? m_firstUnused + 1 : -1;
            s.state = 0;
            s.notifyFlag = nullptr;
            s.held = 0;
            s.notifyFlag2 = nullptr;
        }
    }
    // Takes the head of the free list with one reference.
    ZOFRABufferSlot& holdFirstFree() {
        const int32_t index = freeSlotHead;
        ZOFRABufferSlot& s = slots[index];
        freeSlotHead = s.refCount;
        s.refCount = 1;
        // A notice armed by an earlier holder must not reach its (possibly deleted) flags.
        s.state = 0;
        s.notifyFlag = nullptr;
        s.notifyFlag2 = nullptr;
        s.held = 1;
        return s;
    }
    // takeBuffer for an empty pool, a new largest size or a slot that must grow.
    ZOFRABufferHandle takeBufferSlow(int32_t bytes);
    // A slot's data of `bytes` bytes, from the framework's allocator, starting on a 32-byte
    // boundary where that costs at most 16 bytes more (the allocator's 16-byte alignment moved on
    // where it falls between two; a real-time thread's block past the pools as it comes): the AVX
    // forms' loads and stores of four doubles then never cross a cache line, which costs a second
    // access on each one that does. The move is kept for the release (m_dataShift).
    unsigned char* allocateData(int32_t index, int32_t bytes);
    // Frees a slot's data.
    void releaseData(int32_t index);
    // The data size a slot that must grow gets for a request: the power of two at or above it.
    static int32_t roomFor(int32_t bytes);
    void fail(const char* what, int32_t value);
    // Runs an issued call on its handles and recycles the record (see runCall in the source).
    // Inline in both forms of issueCall: the handles then stay in registers, and an issue makes
    // one call before the kernel's instead of two.
    __attribute__((always_inline)) void runCall(ZOFRAKernelCall* call, const ZOFRABufferHandle* handles);
    // The result of a call that cannot run: the failure flag and a cleared first argument.
    void silenceCall(ZOFRAKernelCall* call, int32_t argCount);
    // Runs the record's kernel (or, for a call that cannot run, clears its first argument), fires
    // the notifications, drops the references and recycles the record.
    void complete(ZOFRAKernelCall* call);

    CZOFRAContext();
    ~CZOFRAContext();

    // The pool, the spare, and the records that are never held up to the last index a handle can
    // name (written once at construction, so that their pages are present). Slots from m_firstUnused on were
    // never used: free, linked to the next, their fields still the zero memory the context started in
    // (prepareSlots).
    ZOFRABufferSlot slots[ZOFRA_HANDLE_SLOTS];
    // Bytes from the allocator's block to each slot's data (allocateData); read only to free it.
    uint8_t m_dataShift[ZOFRA_HANDLE_SLOTS] = {};
    int32_t m_firstUnused = 0;
    int32_t freeSlotHead;
    int32_t m_largestBytes = 0; // largest buffer asked for: the size a growing slot takes
    ZOFRAKernelCall* freeCalls;
    int32_t m_callRecords;
    bool m_failed;
    uint32_t m_failures = 0;
    bool m_mapped = false; // the context's memory is a mapped range of its own

public:
    // --- Plan of a steady block -------------------------------------------------------------
    // While a block records, every kernel call it runs is kept (its kernel, count, constant and data
    // pointers, as the call ran). A later block that nothing has changed since can run the kept calls
    // on the same memory instead of the calls' owners issuing them again: the kernels keep their
    // running values in their own records, and no slot changes hands while no buffer is taken or
    // released, so every pointer still names what it named. What would make the next block differ
    // makes the recording unusable: a call that could not run, had a notice armed or went through a
    // record its caller fills (acquireCall), a full list, a record taken (the block starts it afresh),
    // a slot given data (first used, or grown: a call of the block may have named its old data), and
    // whatever the calls' owners refuse (vetoPlan). An owner whose own counts move from block to block
    // while its data stays where it is takes part as a step instead (notePlanStep): the plan calls it
    // back at its place in the order with the block's frames and the data pointers it noted, and it
    // makes its calls on them as its block does; its calls in the recorded block are kept out of the
    // list (m_planMuted). What the calls' owners keep beside the calls (their own steps of time, which
    // of them ran) is theirs: the kernel context knows only calls and steps.
    // What a kernel reads of its call (a call record without the pool's fields, two thirds of its
    // size: the lists are given their pages for every instance).
    struct PlanCall {
        const ZOFRAKernelDescriptor* descriptor;
        int32_t sampleCount;
        double constant;
        unsigned char* argData[ZOFRA_MAX_ARGS];
    };
    static constexpr int32_t kPlanCalls = 192;
    PlanCall m_planCalls[kPlanCalls];
    // What bringCallsTogether works in: the memory each call of a stretch of the plan touches (its
    // arguments' ranges, which of them it writes, and whether its kernel says), and the stretch in
    // its new order. Members rather than locals, so that a recording on an audio thread touches no
    // page of its stack that it has not touched before; their pages are given ahead with the
    // plan's lists, which they stand between.
    static constexpr int32_t kTogetherReach = 48; // how far back a call looks for one to join
    // Only the ranges a call touches are kept, first to last, with the span they lie in: most
    // pairs of calls are told apart by their spans alone.
    struct PlanCallReach {
        uintptr_t begin[ZOFRA_MAX_ARGS], end[ZOFRA_MAX_ARGS];
        uintptr_t low, high; // the least begin and the greatest end of the ranges
        uint32_t writes;     // bit r: range r is written
        int32_t count;       // ranges kept
        bool known;
    };
    PlanCallReach m_togetherReach[kTogetherReach + 3];
    PlanCall m_togetherMoved[kTogetherReach + 3];
    // Two steps of one kind that follow each other at once in a recorded plan, with nothing between
    // them, stand in the list as one entry (kPlanSteps) that names their pair here: the plan runs
    // them together where they can (runPlanStepWith), one after the other where they cannot. Two
    // calls of a kernel with a form that runs two calls together (ZOFRACallsTogetherOf) that follow
    // each other so, with one sample count, are joined the same way (kJoinedCalls): the stages of two
    // channel groups, whose loops then share the waits of their chains.
    struct JoinedSteps {
        // The calls as the kernels read them, made when they join: kernels and steps read a call
        // and write nothing of it, so the same calls serve every block the plan runs.
        ZOFRAKernelCall calls[3];
        // 2, or 3 for three calls of a kernel whose form runs three (runThree).
        int32_t count;
        // The kernel's form for calls together (ZOFRACallsTogetherOf), found when the calls join.
        const ZOFRACallsTogether* together;
    };
    static constexpr int32_t kJoinedSteps = 32;
    JoinedSteps m_joinedSteps[kJoinedSteps];
    // Whether the plan holds joined calls whose form runs on a scratch area (usesScratch).
    bool m_planUsesScratch = false;
    // Whether this context has asked for its scratch area (reserveScratch).
    bool m_scratchReserved = false;
    void joinPlanSteps();
    // Moves the steps that ask to run with the next step of the plan (movesTo) down to it.
    void moveStepsToNext();
    // Brings a call of a kernel with a form for calls together up to an earlier call (or pair of
    // calls) of the same kernel that its form can run it with, with the calls between that it
    // depends on, where nothing else's order changes what it reads or writes (ZOFRACallReach):
    // the stages of channel groups that run one group after the other, whose calls then join.
    void bringCallsTogether();
    static const ZOFRAKernelDescriptor kPlanSteps;
    static const ZOFRAKernelDescriptor kJoinedCalls;
    int32_t m_planCallCount = 0;
    // The steps among them (notePlanStep): a recording of fewer than two moves none to another.
    int32_t m_planStepCount = 0;
    uint8_t m_planRecording = 0;
    uint8_t m_planVeto = 0;
    // 1 while a probe runs (startProbe): what would veto a recording is noted the same way (a
    // record made or dropped, a caller's refusal).
    uint8_t m_planProbing = 0;
    // The pool as a probe found it: the free list's head and the first slot never used.
    int32_t m_probeHead = 0, m_probeUsed = 0;
    // Above 0 while a step's own calls run in a recorded block (they are the step's to make).
    uint8_t m_planMuted = 0;
    // The step's place in the plan: `frames` as the step's sample count, the step itself and up to
    // six data pointers (null for none) as its arguments.
    void notePlanStep(CZOFRAPlanStep* step, int32_t frames, std::initializer_list<unsigned char*> data) {
        if (!m_planRecording || m_planVeto) return;
        if (m_planCallCount == kPlanCalls || data.size() >= size_t(ZOFRA_MAX_ARGS)) {
            m_planVeto = 1;
            return;
        }
        PlanCall& p = m_planCalls[m_planCallCount++];
        m_planStepCount++;
        p.descriptor = &kPlanStep;
        p.sampleCount = frames;
        p.constant = 0.0;
        std::memset(p.argData, 0, sizeof p.argData);
        p.argData[0] = reinterpret_cast<unsigned char*>(step);
        int32_t i = 1;
        for (unsigned char* d : data)
            p.argData[i++] = d;
    }
    static const ZOFRAKernelDescriptor kPlanStep;
    void startPlan() {
        m_planCallCount = 0;
        m_planUsesScratch = false;
        m_planStepCount = 0;
        m_planVeto = 0;
        m_planJoinPending = 0;
        m_planRecording = 1;
    }
    // Whether the recording under way (or the probe) was refused.
    bool planVetoed() const { return m_planVeto != 0; }
    // A probe: work done on a finished plan's pool (changes taken ahead of it) that must leave it
    // as the plan found it: no slot taken or released for good, no slot given new data, nothing a
    // recording would refuse. finishProbe tells whether it did.
    void startProbe() {
        m_probeHead = freeSlotHead;
        m_probeUsed = m_firstUnused;
        m_planVeto = 0;
        m_planProbing = 1;
    }
    bool finishProbe() {
        m_planProbing = 0;
        return !m_planVeto && freeSlotHead == m_probeHead && m_firstUnused == m_probeUsed;
    }
    // Whether the recording holds a usable plan; recording stops either way.
    bool finishPlan() {
        const bool usable = endPlan();
        joinPendingPlan();
        return usable;
    }
    // The same, leaving the usable plan's calls as they were recorded until joinPendingPlan: the
    // kept calls run as they stand (each joined entry gives the results of its calls in turn, and
    // a call moved up changes nothing that another reads), and a walk whose plan never runs (the
    // next block walks too, as every block of an automation that changes more than tables does)
    // then never pays for joining them.
    bool endPlan() {
        m_planRecording = 0;
        m_planJoinPending = m_planVeto ? 0 : 1;
        return !m_planVeto;
    }
    // Joins the calls of a plan that endPlan left as recorded; nothing for one joined already.
    void joinPendingPlan() {
        if (!m_planJoinPending) return;
        m_planJoinPending = 0;
        joinPlanSteps();
    }
    // 1 from endPlan of a usable plan until its calls are joined.
    uint8_t m_planJoinPending = 0;
    void vetoPlan() { m_planVeto = 1; }
    // Gives the plan's lists their pages ahead, off the audio thread (a recording writes them).
    void prefaultPlan();
    void notePlanCall(const ZOFRAKernelCall* call, bool runnable) {
        // A recording already refused keeps nothing more.
        if (m_planVeto) return;
        if (!runnable || (!m_planMuted && m_planCallCount == kPlanCalls)) {
            m_planVeto = 1;
            return;
        }
        if (m_planMuted) return;
        PlanCall& p = m_planCalls[m_planCallCount++];
        p.descriptor = call->descriptor;
        p.sampleCount = call->sampleCount;
        p.constant = call->constant;
        std::memcpy(p.argData, call->argData, sizeof p.argData);
    }
    // Runs the kept calls (and steps) in their order.
    void runPlan() {
        // The joined calls' forms that ask for scratch run on an area of the process's for the run,
        // or on the stack where none is free.
        const int32_t scratch = m_planUsesScratch ? ZOFRAScratchTake() : -1;
        if (scratch >= 0) t_zofraJoinedScratch = ZOFRAScratchArea(scratch);
        ZOFRAKernelCall call;
        for (int32_t i = 0; i < m_planCallCount; i++) {
            const PlanCall& p = m_planCalls[i];
            call.descriptor = p.descriptor;
            call.sampleCount = p.sampleCount;
            call.constant = p.constant;
            std::memcpy(call.argData, p.argData, sizeof call.argData);
            p.descriptor->kernel(&call);
        }
        if (scratch >= 0) {
            t_zofraJoinedScratch = nullptr;
            ZOFRAScratchGive(scratch);
        }
    }
    // Asks, once, for one more area of the process's scratch (ZOFRAScratchReserve); where blocking
    // is allowed.
    void reserveScratch() {
        if (m_scratchReserved) return;
        m_scratchReserved = true;
        ZOFRAScratchReserve();
    }
};
