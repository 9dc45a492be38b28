// CAudioBlockPlan: what the graph keeps of a steady block beside the kernel calls the kernel
// context records of it. A block that nothing changed since the recorded one runs its plan instead
// of walking the graph (CAudioWrapper::runBlock): the kernel context replays the calls and steps,
// and this object the rest: every process's running time steps, the parts that ran (so that a
// later block's parameter changes can be taken ahead of the plan by the parts they reach, where
// each takes them in place), and the parts whose own counts move from block to block while the
// plan keeps their calls (a cross-fade under way).
#pragma once

#include <cstdint>

#include "kernels/CZOFRAContext.h"

namespace mqd {

// A part of the graph that ran in a recorded block (see notePass). A later block that brings
// parameter changes can still run from the plan when every part that the changes reach can take
// them before the plan runs, at the block's first frame, without moving any of its records or
// changing any call the plan holds (a stage that rewrites its tables in place). A part whose own
// counts move from block to block in a way its planned block keeps (a cross-fade under way: its
// kernel calls are the same while the fade covers the whole block) is noted as moving: the plan
// runs only where every such part's next block is the planned one, and tells each that its block
// ran. A part counts its block in its own frames (a part of an oversampled graph runs more frames
// than the host's block has).
class CAudioPlanPart {
public:
    // Whether the part can take every waiting change now, its next block staying the planned one:
    // 0 it cannot, 1 no change waits (only its own counts, which the block leaves as planned), 2 it
    // can.
    virtual int32_t planTakesChanges() const = 0;
    // Takes them (those due at the block's first frame). False when, having taken them, the part's
    // next block is not the planned one: the block then walks the graph, which finds the changes
    // taken as it would have taken them.
    virtual bool takePlanChanges() = 0;
    // Whether changes wait that the part has not taken (its waiting flag also stands for its
    // scheduled flags, which the plan's block keeps).
    virtual bool planChangesWaiting() const = 0;
    // A moving part: whether its next block is the planned one, and its counts moved on by its
    // block run from the plan.
    virtual bool planBlockFits() const = 0;
    virtual void planBlockRan() = 0;

    // The recording in which the part was noted as moving (CAudioBlockPlan's own).
    uint32_t m_movingIn = 0;

protected:
    ~CAudioPlanPart() = default;
};

class CAudioBlockPlan {
public:
    explicit CAudioBlockPlan(CZOFRAContext* context = nullptr);
    CAudioBlockPlan(const CAudioBlockPlan&) = delete;
    CAudioBlockPlan& operator=(const CAudioBlockPlan&) = delete;
    void setContext(CZOFRAContext* context) { m_context = context; }
    CZOFRAContext* context() const { return m_context; }

    // Starts recording a block: the kernel context records its calls, this object the rest.
    void start();
    // Whether the recording holds a usable plan; recording stops either way. What only a run of
    // the plan needs (its time steps, its calls joined) is made by its runs (see run): a walk whose
    // plan never runs, the next block walking too, does not pay for it.
    bool finish();
    // Which recording is under way (parts count their recorded frames per recording).
    uint32_t stamp() const { return m_stamp; }

    // Every pass a process runs in a recording is an entry of the plan: the part, the flag that
    // is set while changes wait for it, and the pass's step of the running time (`frames` over the
    // rate, added; no time for a part whose step in the plan takes its own). `moving`: the part's
    // counts move on from block to block while its calls stay (noted once a recording, however
    // many passes it runs). A full list refuses the recording.
    // (Inline: a walk notes a pass for every process it runs.)
    void notePass(CAudioPlanPart* part, const uint8_t* waiting, double* time, const double* rate,
                  int32_t frames, bool moving = false) {
        if (!noting()) return;
        if (m_passCount == kPasses) [[unlikely]] {
            refuseFull();
            return;
        }
        // A moving part moves on once a block, whatever passes it runs.
        const bool first = moving && part->m_movingIn != m_stamp;
        m_waiting[m_passCount] = waiting;
        m_parts[m_passCount++] = part;
        if (time) m_stepSources[m_stepCount++] = StepSource{time, rate, frames};
        if (first) [[unlikely]] {
            part->m_movingIn = m_stamp;
            m_movers[m_moverCount++] = part;
        }
    }

    bool moversFit() const;
    void moversRan();
    // Lets the parts of the recorded block that changes wait for take them before the plan runs.
    // 1: they did and the plan holds (or no part of the plan waits for changes: they reached only
    // parts that do not run in it); 0: a part cannot take them ahead, and nothing was taken; -1:
    // changes were taken but the plan no longer holds.
    int32_t takeChangesAhead();
    // Runs the recorded calls in their order (the kernel context), then takes the time steps with
    // the operands the graph uses, so that every process's time stays what the graph makes it.
    // The first run makes the time steps, and joins the calls (the kernel context's joinPlanSteps)
    // unless parts took changes ahead of it (takeChangesAhead): such a first run (the block after a
    // change, which has paid for them) runs the calls as they were recorded, as the walk ran them,
    // and the next run joins them.
    void run();

    // Gives the kernel context's lists their pages ahead, off the audio thread (a recording writes
    // them); this object's own are written when it is made.
    void prefault();

    static constexpr int32_t kPasses = 192;

    // What a cold block reads of every process the plan holds, its waiting flag (the first thing
    // a block with changes reads, for every pass: takeChangesAhead) and its running time (which
    // every run steps), lives here, in two dense arrays, one slot a process: after the caches
    // went cold a block reads a line or two of flags and a few of times, not a line or two of each
    // process's record. A process built for the graph takes its slot as it is built and gives it
    // back as it goes, where the graph is built and torn down (the thread that processes, or a
    // set-up call while nothing processes): neither makes a call. A process built while every
    // slot is taken keeps its flag and time in its own record (takeSlot gives -1), where the plan
    // reads them as it reads the array's.
    static constexpr int32_t kSlots = 256;
    static_assert(kSlots <= 256 && kPasses <= 256,
                  "a step holds its slot or its source and its value's index in a byte each");
    int32_t takeSlot();
    void releaseSlot(int32_t slot);
    int32_t freeSlots() const { return m_freeSlotCount; }
    uint8_t* slotFlag(int32_t slot) { return &m_slotFlags[slot]; }
    double* slotTime(int32_t slot) { return &m_slotTimes[slot]; }

private:
    // A pass's step of its process's running time: what a steady block adds, the quotient of the
    // pass's frames over its rate. The rate a recording saw at the end stays until the next
    // recording (a rate moves only in a link update, in a block that walks the graph and records
    // anew), so a steady block reads neither the rate nor the frames: it touches the times alone.
    // A time in a slot of the plan's steps as two bytes (the slot, and the step's index among the
    // plan's distinct steps, of which a plan has a few: most processes run the host's frames at its
    // rate); a time in its process's own record as its address and the step.
    // What a recording keeps of a step to make it at the plan's first run: the time, the rate and
    // the frames.
    struct StepSource {
        double* time;
        const double* rate;
        int32_t frames;
    };
    // Whether the recording under way still notes (started, and not refused by the context).
    bool noting() const { return m_context && m_context->m_planRecording && !m_context->planVetoed(); }
    // A full list of passes refuses the recording.
    void refuseFull();
    // What a run of the plan finish found usable makes first (m_runPending).
    void prepareRun();

    CZOFRAContext* m_context;
    uint32_t m_stamp = 0;
    // Written at construction (off the audio thread), so that no recording takes a page fault.
    // A block run after the caches went cold pays for every line it touches, so what each kind of
    // block reads is kept apart and dense: a steady block the time steps and the moving parts; a
    // block with changes the passes' waiting flags first, and the parts only of those that wait.
    const uint8_t* m_waiting[kPasses] = {};
    CAudioPlanPart* m_parts[kPasses] = {};
    int32_t m_passCount = 0;
    // The time steps as the runs take them: first those of the times in slots (the slot in the
    // low byte, the step's index in m_stepValues in the high one), then those of the times in
    // processes' own records (the step's index in m_stepSources in the low byte, its value's in the
    // high one: a process past the slots is rare, and a list of its own pointers and steps would
    // take each instance some kilobytes more); each time's steps in the order the recording noted
    // them (a time is in a slot or its own record, so taking the two lists one after the other adds
    // to each time what the walk adds, in its order).
    uint16_t m_slotSteps[kPasses] = {};
    int32_t m_slotStepCount = 0;
    double m_stepValues[kPasses] = {};
    uint16_t m_ownSteps[kPasses] = {};
    int32_t m_ownStepCount = 0;
    StepSource m_stepSources[kPasses] = {};
    int32_t m_stepCount = 0;
    CAudioPlanPart* m_movers[kPasses] = {};
    int32_t m_moverCount = 0;
    // What the runs of a usable plan have left to make (one flag, which every run reads): 0
    // nothing; 1 the time steps and the join; 3 the time steps, the join left to the next run
    // (parts took changes ahead of the first); 2 the join alone.
    uint8_t m_runPending = 0;
    alignas(64) uint8_t m_slotFlags[kSlots] = {};
    alignas(64) double m_slotTimes[kSlots] = {};
    // The free slots' indices, the lowest on top: the processes built first, which a graph's plan
    // holds most of, share the arrays' first lines.
    uint8_t m_freeSlots[kSlots] = {};
    int32_t m_freeSlotCount = 0;
};

} // namespace mqd
