#!/usr/bin/env bash
# The steady block's plan rests on rules: which processes take part (their classes' runsFromPlan),
# what refuses a recording (vetoPlan and the kernel context's own refusals), what a block must
# match to run from the plan (CAudioWrapper::runBlock, planFits) and when changes can be taken
# ahead of it (takeChangesAhead). This script removes each rule in turn from a scratch copy of the
# checkout, builds the tests that hold the plan to the graph and runs them, and prints a table: the
# rule, and the test that failed without it, or SURVIVED where none did (a rule that no test needs
# is either untested or no rule).
#
#   tools/mutations/plan-rules.sh [REGEX]   only the rules whose name matches REGEX (grep -E)
#
# The scratch copy is a git worktree in /tmp of HEAD with the checkout's changes to tracked files
# and its untracked files, built with sanitizers (./run test -R NONE_MATCHES builds it once, then
# each rule rebuilds vst_tests and audio_tests), and removed at the end. MQD_JOBS sets the build's
# jobs (6). A rule whose text the source no longer holds prints NOT FOUND: the table below must
# follow the code.
set -euo pipefail
ROOT=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
FILTER=${1:-.}
JOBS=${MQD_JOBS:-6}
# The tests that hold the plan to the graph, and the unit tests of its parts.
TESTS='SteadyBlocksRunFromAPlan|ARandomHostHearsFromThePlan|FlipGraph\.|AHostValueWithinTheChoice|BlockPlan\.'

# The rules: name, file, the text that makes the rule, and what stands there without it, separated
# by tabs; \n in a text is a line break. Each text occurs once in its file.
RULES=$(cat <<'EOF'
opt-in: a class that does not say so refuses the recording	Sources/Audio/Graph/CAudioProcessBase.cpp	    if (!runsFromPlan()) {	    if (false) {
opt-in: a class says so of its own objects, not a subclass's	Sources/Audio/Graph/CAudioProcessBase.cpp	    return typeid(*this) == cls;	    return (void)cls, true;
veto: a delay line's write position moves	Sources/Audio/Graph/CAudioBypassLine.cpp	    m_context->vetoPlan(); // its write position	    // its write position
veto: a link update	Sources/Audio/Graph/CAudioProcessBase.cpp	        (m_pendingLinkChanges > 0 || !m_bypassLines.isEmpty() ||\n         (m_changesPending	        (false || !m_bypassLines.isEmpty() ||\n         (m_changesPending
veto: a process's bypass lines	Sources/Audio/Graph/CAudioProcessBase.cpp	        (m_pendingLinkChanges > 0 || !m_bypassLines.isEmpty() ||\n         (m_changesPending	        (m_pendingLinkChanges > 0 || false ||\n         (m_changesPending
veto: changes not taken in place	Sources/Audio/Graph/CAudioProcessBase.cpp	         (m_changesPending && !(m_context->m_planRecording && takesChangesAhead(m_blockFrames)))))	         false))
veto: a process parked	Sources/Audio/Graph/CAudioProcessBase.cpp	void CAudioProcessBase::park() {\n    if (m_context) m_context->vetoPlan();	void CAudioProcessBase::park() {
veto: a process taken back	Sources/Audio/Graph/CAudioProcessBase.cpp	void CAudioProcessBase::unpark(double time) {\n    if (m_context) m_context->vetoPlan();	void CAudioProcessBase::unpark(double time) {
veto: a cross-fade that does not cover the pass	Sources/Audio/Graph/CAudioProcessTerminal.cpp	            } else {\n                m_context->vetoPlan();\n            }	            }
veto: a second fade-step pass in one block	Sources/Audio/Graph/CAudioProcessTerminal.cpp	            // the step would need the other pass's data as well.\n            m_context->vetoPlan();	            // the step would need the other pass's data as well.
veto: the moving parts' list full	Sources/Audio/Graph/CAudioBlockPlan.cpp	    if (m_moverCount == kMovers)\n        m_context->vetoPlan();\n    else\n        m_movers[m_moverCount++] = part;	    if (m_moverCount < kMovers) m_movers[m_moverCount++] = part;
veto: the time steps' list full	Sources/Audio/Graph/CAudioBlockPlan.cpp	    if (m_timeCount == kTimes) {\n        m_context->vetoPlan();\n        return;\n    }	    if (m_timeCount == kTimes) return;
veto: a queue entry read in part	Sources/Audio/Graph/CAudioBufferQueue.cpp	    m_context->vetoPlan(); // the rest of the entry	    // the rest of the entry
veto: a link that reads another queue	Sources/Audio/Graph/CAudioBufferQueue.cpp	    m_context->vetoPlan(); // the link reads another queue	    // the link reads another queue
veto: IIR coefficients written outside a kernel	Sources/Audio/Processes/CModFilterIIR.cpp	    m_context->vetoPlan(); // coefficients written here	    // coefficients written here
veto: the decimator's parity moves	Sources/Audio/Processes/CModResample2.cpp	        if (m_phase != 0 || (n & 1)) m_context->vetoPlan();	        (void)n;
veto: the FIR convolver's partitions turn over	Sources/Audio/Processes/CModFilterFIR.cpp	    m_context->vetoPlan(); // its partitions	    // its partitions
context: slot data dropped	kernels/CZOFRAContext.cpp	void CZOFRAContext::releaseData(int32_t index) {\n    m_planVeto |= m_planRecording | m_planProbing;	void CZOFRAContext::releaseData(int32_t index) {\n    (void)0;
context: a record taken	kernels/CZOFRAContext.cpp	ZOFRABufferHandle CZOFRAContext::takeRecord(int32_t bytes) {\n    m_planVeto |= m_planRecording | m_planProbing;	ZOFRABufferHandle CZOFRAContext::takeRecord(int32_t bytes) {\n    (void)0;
context: a slot taken or grown	kernels/CZOFRAContext.cpp	ZOFRABufferHandle CZOFRAContext::takeBufferSlow(int32_t bytes) {\n    m_planVeto |= m_planRecording | m_planProbing;	ZOFRABufferHandle CZOFRAContext::takeBufferSlow(int32_t bytes) {\n    (void)0;
context: a call issued through its record	kernels/CZOFRAContext.cpp	    if (m_planRecording) vetoPlan();\n    if (runnable)	    if (runnable)
gate: nothing parked at the block's start	Sources/Audio/CAudioWrapperBlock.cpp	m_runPlans && !parked && hostCalls	m_runPlans && hostCalls
gate: no host call through the gate since	Sources/Audio/CAudioWrapperBlock.cpp	 && hostCalls == m_planHostCalls &&\n	 &&\n
gate: every moving part's next block is the planned one	Sources/Audio/CAudioWrapperBlock.cpp	planFits(inputs, frames, unread) && m_blockPlan.moversFit()) {	planFits(inputs, frames, unread)) {
gate: a quiet block follows the plan's changes	Sources/Audio/CAudioWrapperBlock.cpp	if (ahead || (quiet && serial == m_planSerial)) {	if (ahead || quiet) {
gate: changes are taken ahead only of the plan's own	Sources/Audio/CAudioWrapperBlock.cpp	const bool ahead = !quiet && serial == m_planSerial && m_blockPlan	const bool ahead = !quiet && m_blockPlan
planFits: the block's length	Sources/Audio/CAudioWrapperBlock.cpp	if (frames != m_planFrames || sizeof(Sample)	if (sizeof(Sample)
planFits: the sample width	Sources/Audio/CAudioWrapperBlock.cpp	 || sizeof(Sample) != m_planSampleBytes ||	 ||
planFits: the inputs read	Sources/Audio/CAudioWrapperBlock.cpp	 || unread != m_planUnread ||	 ||
planFits: the main process	Sources/Audio/CAudioWrapperBlock.cpp	        m_mainProcess != m_planMain || m_env->m_latency	        m_env->m_latency
planFits: the latency	Sources/Audio/CAudioWrapperBlock.cpp	m_env->m_latency != m_planLatency || !m_parkLater.isEmpty())	!m_parkLater.isEmpty())
planFits: nothing waits to be parked	Sources/Audio/CAudioWrapperBlock.cpp	 || !m_parkLater.isEmpty())\n        return false;	)\n        return false;
planFits: the host's null input pins	Sources/Audio/CAudioWrapperBlock.cpp	    return nullInputs == m_planNullInputs;	    return (void)nullInputs, true;
record: the outputs' list full	Sources/Audio/CAudioWrapperBlock.cpp	m_planValid = planned && !m_planOutputsFull && 	m_planValid = planned && 
record: the buffer pool ran dry	Sources/Audio/CAudioWrapperBlock.cpp	!exhausted && m_env->m_latency == latency &&	m_env->m_latency == latency &&
record: the latency changed within the block	Sources/Audio/CAudioWrapperBlock.cpp	 && m_env->m_latency == latency &&\n	 &&\n
record: a process parked within the block	Sources/Audio/CAudioWrapperBlock.cpp	                      m_parkLater.isEmpty() && dispatched	                      dispatched
record: a change set within the block	Sources/Audio/CAudioWrapperBlock.cpp	 && dispatched == m_paramCollector->blockSerial() &&	 &&
record: more inputs than the plan keeps	Sources/Audio/CAudioWrapperBlock.cpp	                      m_inputChannelCount <= kAudioMaxChannels &&\n	
record: a process built within the block	Sources/Audio/CAudioWrapperBlock.cpp	                      builds == CAudioProcessDefBase::audioThreadBuilds();	                      true;
record: parts built ahead after the block drop the plan	Sources/Audio/CAudioWrapperBlock.cpp	if (m_mainProcess && m_mainProcess->buildAheadFor(param) > 0) m_planValid = false;	if (m_mainProcess) (void)m_mainProcess->buildAheadFor(param);
ahead: more parts ran than the list holds	Sources/Audio/Graph/CAudioBlockPlan.cpp	    if (m_partsFull || m_context == nullptr) return 0;	    if (m_context == nullptr) return 0;
ahead: a part that cannot take its changes	Sources/Audio/Graph/CAudioBlockPlan.cpp	        if (takes == 0) return 0;\n	
ahead: no part takes a change	Sources/Audio/Graph/CAudioBlockPlan.cpp	    if (waiting == 0) return 0;\n	
ahead: a part left waiting once all took theirs	Sources/Audio/Graph/CAudioBlockPlan.cpp	        holds = !*m_parts[i].waiting || !m_parts[i].part->planChangesWaiting();	        holds = true;
ahead: the pool as the plan left it	Sources/Audio/Graph/CAudioBlockPlan.cpp	    return holds && pool ? 1 : -1;	    return (void)pool, holds ? 1 : -1;
ahead: a process's link update or bypass lines	Sources/Audio/Graph/CAudioProcessBase.cpp	    if (m_pendingLinkChanges > 0 || !m_bypassLines.isEmpty() ||\n        !(triggersBeyond(frames)	    if (!(triggersBeyond(frames)
ahead: a scheduled flag due within the block	Sources/Audio/Graph/CAudioProcessBase.cpp	        !(triggersBeyond(frames) || planStepTakesTriggers(frames)))\n        return 0;	        false)\n        return 0;
ahead: a process whose changes do not keep its block	Sources/Audio/Graph/CAudioProcessBase.cpp	    if (!changesKeepPlan()) return 0;\n	
ahead: a change due after the block's first frame	Sources/Audio/Graph/CAudioProcessBase.cpp	        if (!(n->change->m_time < limit)) return 0;\n	
ahead: taken, a change still waits	Sources/Audio/Graph/CAudioProcessBase.cpp	    return process->m_changes.isEmpty() &&\n	    return
ahead: taken, a scheduled flag is due within the block	Sources/Audio/Graph/CAudioProcessBase.cpp	           (process->triggersBeyond(frames) || process->planStepTakesTriggers(frames)) &&\n	
ahead: taken, the shape of the process's block changed	Sources/Audio/Graph/CAudioProcessBase.cpp	 &&\n           process->planShapeChanges() == shape;	;
ahead: a terminal updates in place only while no group fades	Sources/Audio/Graph/CAudioProcessTerminal.cpp	return workersUpdateInPlace() && m_workers.fading.isEmpty();	return workersUpdateInPlace();
ahead: a terminal that fades on a change, only while every group fades	Sources/Audio/Graph/CAudioProcessTerminal.cpp	    for (const CAudioTerminalGroup* g : m_groups)\n        if (!g->crossFading || g->finished) return false;\n    return true;\n}	    return true;\n}
movers: the fades under way are the planned ones	Sources/Audio/Graph/CAudioProcessTerminal.cpp	    if (m_workers.fading.count() != m_plannedFades) return false;\n	
movers: every fade covers the block	Sources/Audio/Graph/CAudioProcessTerminal.cpp	        if (g->preDelay != 0 || g->fadeLeft < frames) return false;\n	
movers: no scheduled flag within the block	Sources/Audio/Graph/CAudioProcessTerminal.cpp	    return triggersBeyond(frames);\n}\n\nvoid CAudioProcessTerminalBase::plannedBlockRan	    return true;\n}\n\nvoid CAudioProcessTerminalBase::plannedBlockRan
EOF
)

SCRATCH=$(mktemp -d /tmp/plan-rules.XXXXXX)
cleanup() {
  git -C "$ROOT" worktree remove --force "$SCRATCH" >/dev/null 2>&1 || rm -rf "$SCRATCH"
  git -C "$ROOT" worktree prune >/dev/null 2>&1 || true
}
trap cleanup EXIT
rmdir "$SCRATCH"
git -C "$ROOT" worktree add --detach "$SCRATCH" HEAD >/dev/null 2>&1
# The checkout as it stands: its changes to tracked files and its untracked files.
git -C "$ROOT" diff HEAD --binary >"$SCRATCH.diff"
[ -s "$SCRATCH.diff" ] && git -C "$SCRATCH" apply --whitespace=nowarn "$SCRATCH.diff"
rm -f "$SCRATCH.diff"
(cd "$ROOT" && git ls-files --others --exclude-standard -z) |
  (cd "$ROOT" && xargs -0 -r cp --parents -t "$SCRATCH")
cd "$SCRATCH"

echo "building the scratch copy in $SCRATCH ..." >&2
if ! MQD_JOBS=$JOBS ./run test -R NONE_MATCHES >build.log 2>&1; then
  tail -40 build.log >&2
  echo "the unchanged scratch copy does not build" >&2
  exit 1
fi
# Unchanged, every test passes: a failure below is the rule's.
run_tests() { # -> the names of the failed tests, one a line; "" when all passed
  local out
  out=$(cd build/test && ctest -j4 --timeout 900 -R "$TESTS" 2>&1) || true
  if ! grep -q "tests passed" <<<"$out"; then echo "(ctest: $(tail -1 <<<"$out"))"; return; fi
  sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*)$/\1/p' <<<"$out"
}
build_tests() { cmake --build build/test -j"$JOBS" --target vst_tests audio_tests >>build.log 2>&1; }
build_tests
baseline=$(run_tests)
if [ -n "$baseline" ]; then
  echo "the unchanged scratch copy fails: $baseline" >&2
  exit 1
fi
[ "$(cd build/test && ctest -N -R "$TESTS" | grep -c 'Test *#')" -gt 4 ] || { echo "the plan's tests are missing" >&2; exit 1; }

# Replaces the rule's text by its stand-in; 1 when the text is not there once.
mutate() { # file old new
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace('\\n', '\n'), sys.argv[3].replace('\\n', '\n')
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, 'w').write(text.replace(old, new, 1))
PY
}

printf '| %s | %s |\n|---|---|\n' "rule" "test that failed without it"
survivors=0
while IFS=$'\t' read -r name file old new; do
  [ -n "$name" ] || continue
  grep -Eq -- "$FILTER" <<<"$name" || continue
  cp "$file" "$file.orig"
  if ! mutate "$file" "$old" "$new"; then
    result="NOT FOUND"
  elif ! build_tests; then
    result="(does not build)"
  else
    failed=$(run_tests)
    if [ -z "$failed" ]; then
      result="SURVIVED"
      survivors=$((survivors + 1))
    else
      result=$(paste -sd, - <<<"$failed" | sed 's/,/, /g')
    fi
  fi
  mv "$file.orig" "$file"
  touch "$file" # newer than what the rule's build made of it
  printf '| %s | %s |\n' "$name" "$result"
done <<<"$RULES"
echo "survivors: $survivors" >&2
