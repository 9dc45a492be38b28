// The block kernels of the kernel library: arithmetic and mixing, the compressor's stages,
// the meters and the signal kernels, their state records and a descriptor for each.
//
// Every kernel takes the call record and reads only its sample count, constant and argument
// data pointers. Arguments are ordered outputs first, then the state record, then the inputs.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <cmath>
#include <cstdint>

// out[k] = std::cos(x[k]) for k < n, bit for bit, computed faster where |x[k]| <= 0.5. out and
// x may be the same range.
void ZOFRACosines(double* out, const double* x, int32_t n);

// Coefficient of the one-pole smoother y += (x - y) * a whose response is 3 dB down at w
// radians per sample. Evaluated exactly in this order so every build gives the same bits.
inline double ZOFRAOnePoleCoef(double w) {
    double g = 2.0 - std::cos(w);
    return (1.0 - g) + std::sqrt(g * g - 1.0);
}

// A non-finite value (NaN or infinite) is replaced by `replacement` before it enters a
// recurrence, so that one bad sample cannot latch the running values; finite values pass as they
// are.
inline double ZOFRAFiniteOr(double v, double replacement) {
    return std::isfinite(v) ? v : replacement;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic and mixing (stateless, element by element, write mask 1)
// ---------------------------------------------------------------------------------------------
void ZOFRA_copy(ZOFRAKernelCall* call);
void ZOFRA_add2(ZOFRAKernelCall* call);
void ZOFRA_add3(ZOFRAKernelCall* call);
void ZOFRA_add4(ZOFRAKernelCall* call);
void ZOFRA_add2i(ZOFRAKernelCall* call);
void ZOFRA_addcid(ZOFRAKernelCall* call);
void ZOFRA_add2mul(ZOFRAKernelCall* call);
void ZOFRA_add3mul(ZOFRAKernelCall* call);
void ZOFRA_mulc(ZOFRAKernelCall* call);
void ZOFRA_mul2(ZOFRAKernelCall* call);
void ZOFRA_mul2addi(ZOFRAKernelCall* call);
void ZOFRA_div2(ZOFRAKernelCall* call);
void ZOFRA_abs(ZOFRAKernelCall* call);
void ZOFRA_max2(ZOFRAKernelCall* call);
void ZOFRA_max3(ZOFRAKernelCall* call);
void ZOFRA_max4(ZOFRAKernelCall* call);
void ZOFRA_min2(ZOFRAKernelCall* call);
void ZOFRA_min3(ZOFRAKernelCall* call);
void ZOFRA_min4(ZOFRAKernelCall* call);
void ZOFRA_mix(ZOFRAKernelCall* call);
void ZOFRA_mixb(ZOFRAKernelCall* call);
void ZOFRA_mixbc(ZOFRAKernelCall* call);
void ZOFRA_fill0(ZOFRAKernelCall* call);
void ZOFRA_fillc(ZOFRAKernelCall* call);
void ZOFRA_filld(ZOFRAKernelCall* call);

// ---------------------------------------------------------------------------------------------
// Compressor stages. The caller writes the settings fields (those listed first) of a fresh
// record, then issues the init kernel (or the update kernel with the previous record) with the
// sample rate as the call's constant.
// ---------------------------------------------------------------------------------------------
constexpr int ZOFRA_BRAKK_TABLE_SIZE = 128;

// Which running value the attack stage outputs when it is not inverted.
enum ZOFRABrakkAtkOutput : int32_t { ZOFRA_ATK_OUTPUT_ENVELOPE = 0, ZOFRA_ATK_OUTPUT_RATIO = 1 };

struct BrakkAtkState {
    double attackTime;   // seconds, > 0 (caller)
    int32_t attackMode;  // 0, 1 or 2 (caller)
    uint8_t inverse;     // output the reciprocal of the envelope (caller)
    uint8_t ratioOutput; // output the level ratio (caller)
    double smoother1;
    double smoother2;
    double smoother3;
    double envelope;
    double ratio; // level ratio of the latest sample
    double table1[ZOFRA_BRAKK_TABLE_SIZE];
    double table2[ZOFRA_BRAKK_TABLE_SIZE];
    double table3[ZOFRA_BRAKK_TABLE_SIZE];
    int32_t outputSelector; // ZOFRABrakkAtkOutput, set by init and update
    // As in the release record: rows of the tables not made yet, which an update soon after the
    // last change marks (attack types 1 and 2, whose samples read every row), the rate they are
    // made for, and the processing calls since init or update.
    uint64_t rowsMissing[2];
    double tableRate;
    uint32_t callsRun;
};

// An update of an attack or release record that has run at most this many processing calls
// follows the one before as a host's automation does: its tables are made row by row as the
// samples read them (attack types 1 and 2, a new release time) and not kept.
constexpr uint32_t ZOFRA_BRAKK_AUTOMATED_CALLS = 2;

struct BrakkRlsState {
    double releaseTime; // seconds, > 0 (caller)
    double drive;       // linear (caller); init and update scale it by 0.375
    uint8_t inverse;    // produce the reciprocal gain (caller)
    double indexScale;  // 127
    double smoother1;
    double smoother2;
    double smoother3;
    double envelope; // the stage's output value
    double table1[ZOFRA_BRAKK_TABLE_SIZE];
    double table2[ZOFRA_BRAKK_TABLE_SIZE];
    double table3[ZOFRA_BRAKK_TABLE_SIZE];
    double normalScale;  // K0 = 1 / rms of the calibration
    double inverseScale; // K1 = rms of the calibration
    double tableRate;    // the sample rate the tables were made or copied for (init and update)
    // Rows of the tables not made yet (bit k % 64 of word k / 64 for row k; init and update): an
    // update that changes the release time soon after the last change marks them, and the stage
    // makes each before a sample reads it, and a few more in every call that read none of them,
    // until the record is whole.
    uint64_t rowsMissing[2];
    uint32_t callsRun; // processing calls since init or update (held at 2^30)
};

struct BrakkEnvState {
    double frequency;   // Hz (caller)
    double gain;        // linear (caller)
    double releaseTime; // seconds (caller)
    double hold;
    double releaseCoef;
    double y1;
    double y2;
    double y3;
    double y4;
    double smoothCoef;
};

struct BrakkTRState {
    double frequency;   // Hz (caller)
    double attackTime;  // seconds (caller)
    double releaseTime; // seconds (caller)
    double slow;
    double fast;
    double slowCoef;
    double attackCoef;
    double releaseCoef;
};

void ZOFRA_brakkatk(ZOFRAKernelCall* call);   // output, BrakkAtkState, input
void ZOFRA_brakkatkx2(ZOFRAKernelCall* call); // two stages' (output, BrakkAtkState, input), side by side
// How many sets of attack and release tables the stages' init and update kernels have computed in
// this process; a set with the settings and rate of one kept before is copied and not counted.
uint64_t ZOFRABrakkTablesBuilt();
// Makes up to `most` of the rows a release or attack record still misses (the highest first), with
// the bits the full build gives them.
void ZOFRABrakkMakeReleaseRows(BrakkRlsState* s, int32_t most);
void ZOFRABrakkMakeAttackRows(BrakkAtkState* s, int32_t most);
// Forgets every kept set and which entries were written ahead (for tests; no stage may be
// initialised or updated at the same time).
void ZOFRABrakkForgetKeptTables();
// The settings a stage's tables are made from: an attack stage's time, mode and ratio output, or
// a release stage's time and drive (as the caller writes them into the record).
struct ZOFRABrakkTableKey {
    uint8_t release;
    uint8_t ratioOutput;
    int32_t attackMode;
    double time;
    double drive;
    bool operator==(const ZOFRABrakkTableKey& o) const {
        return release == o.release && ratioOutput == o.ratioOutput && attackMode == o.attackMode &&
               time == o.time && drive == o.drive;
    }
};
// Makes and keeps the tables of those settings at the sample rate fs, unless a set is kept already
// (or every entry is taken), so that a stage initialised or updated later with them copies the set
// instead of computing it in a processing call. Not on an audio thread (it writes entries ahead);
// true when it computed the set. With `leaveFree`, a set is made only while more than that many
// entries of its kind are free, so that sets made ahead on a guess leave room for the settings
// stages actually meet; those entries are written ahead too.
bool ZOFRABrakkKeepTables(const ZOFRABrakkTableKey& key, double fs, int32_t leaveFree = 0);
// Gives the next `ahead` free entries of each kind their pages (a first write), so that stages
// on audio threads can keep that many new sets without a page fault; only entries written so are
// taken. Not on an audio thread: it may write tens of kilobytes and waits for another writer.
void ZOFRABrakkWriteKeptAhead(int32_t ahead);
// A release record's update to a new drive where the update follows the record's last change as a
// host's automation does (its record has run at most ZOFRA_BRAKK_AUTOMATED_CALLS calls) and keeps
// the release time and the rate: the new drive, polarity and calibration written where they are,
// with the very bits an update by brakkrlsu leaves (its tables, rows still to make and running
// values copied over themselves). False, with nothing written, where that update would do more
// (another time or rate, tables never made, a set kept for the settings, an update not automated).
bool ZOFRABrakkReleaseNewDrive(BrakkRlsState* s, double fs, double releaseTime, double drive,
                               uint8_t inverse);
// The settings and rates of the sets kept now (attack sets first), at most `max`; their number.
int32_t ZOFRABrakkKeptSets(ZOFRABrakkTableKey* keys, double* rates, int32_t max);
void ZOFRA_brakkatki(ZOFRAKernelCall* call); // BrakkAtkState; constant = sample rate
void ZOFRA_brakkatku(ZOFRAKernelCall* call); // new BrakkAtkState, previous; constant = sample rate
void ZOFRA_brakkatkc(ZOFRAKernelCall* call); // BrakkAtkState
void ZOFRA_brakkrls(ZOFRAKernelCall* call);  // output, BrakkRlsState, input
// Two release stages' (output, BrakkRlsState, input), side by side, with the bits of two brakkrls
// calls.
void ZOFRA_brakkrlsx2(ZOFRAKernelCall* call);
void ZOFRA_brakkrlsi(ZOFRAKernelCall* call); // BrakkRlsState; constant = sample rate
void ZOFRA_brakkrlsu(ZOFRAKernelCall* call); // new BrakkRlsState, previous; constant = sample rate
void ZOFRA_brakkrlsc(ZOFRAKernelCall* call); // BrakkRlsState
void ZOFRA_brakktr(ZOFRAKernelCall* call);   // output, BrakkTRState, input
void ZOFRA_brakktr2(ZOFRAKernelCall* call);  // output, BrakkTRState, input (inverse form)
// Two attack stages and a transient stage over one input, side by side: output, BrakkAtkState,
// input, output, BrakkAtkState (the attack stages), output, BrakkTRState (the transient stage, in
// the normal and in the inverse form).
void ZOFRA_brakkatktr(ZOFRAKernelCall* call);
void ZOFRA_brakkatktr2(ZOFRAKernelCall* call);
// The form of a kernel that runs two of its calls together (the stages of two channel groups,
// whose calls follow each other in a plan): `apart` tells whether the memory of two calls is apart
// (nothing one writes meets anything of the other), and `run` runs two such calls with the
// results of running the first and then the second, their loops together where it can. `run`
// takes only calls that `apart` passed: a plan asks once, when it joins the calls, and runs them on
// the same memory every block. Where a kernel's joined loops need more of each call's memory than
// that (its channels apart within the call, calls of one sample count), `apart` asks that too, so
// that `run` need not ask per call.
struct ZOFRACallsTogether {
    bool (*apart)(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second);
    void (*run)(ZOFRAKernelCall* first, ZOFRAKernelCall* second);
    // Three such calls, each two apart, with the results of running them in turn (null where the
    // kernel has no form for three: the stages of three channel groups).
    void (*runThree)(ZOFRAKernelCall* first, ZOFRAKernelCall* second, ZOFRAKernelCall* third) = nullptr;
    // Whether the form keeps its chunks on a scratch area (t_zofraJoinedScratch, which a plan names
    // only where one of its forms says so; a form that finds none runs on the stack).
    bool usesScratch = false;
};
// The form of the kernel, or null where it has none.
const ZOFRACallsTogether* ZOFRACallsTogetherOf(const ZOFRAKernelDescriptor* descriptor);
// The memory a call of the kernel touches, where the kernel says it: bytes[a] from argument a's
// pointer on (the record's size for a record, sampleCount doubles for a buffer; what the call
// writes is what its descriptor's write mask names). False for a kernel that does not say (one
// that reads or writes more, or elsewhere): a plan moves no call across its calls.
bool ZOFRACallReach(const ZOFRAKernelDescriptor* descriptor, int32_t sampleCount,
                    size_t bytes[ZOFRA_MAX_ARGS]);
// The forms of brakkatktr, brakkatktr2, brakkenvx2, tubeampx2 and flthp1x2.
extern const ZOFRACallsTogether kZOFRAAttackTransientTogether, kZOFRAAttackTransientInverseTogether,
    kZOFRAEnvelopePairTogether, kZOFRATubeAmpTogether, kZOFRAHighPassPairTogether;
// The forms of mul2, abs, mixb and denorm: the calls in their order, as one entry of a plan.
extern const ZOFRACallsTogether kZOFRAMul2Together, kZOFRAAbsTogether, kZOFRAMixbTogether,
    kZOFRADenormTogether;
// Such an entry's two or three calls of `one` in turn, each told whether its wide form runs, as
// `wide` finds once for them all.
template <bool (*wide)(), void (*one)(ZOFRAKernelCall*, bool)>
void ZOFRATwoInTurn(ZOFRAKernelCall* first, ZOFRAKernelCall* second) {
    const bool w = wide();
    one(first, w);
    one(second, w);
}
template <bool (*wide)(), void (*one)(ZOFRAKernelCall*, bool)>
void ZOFRAThreeInTurn(ZOFRAKernelCall* first, ZOFRAKernelCall* second, ZOFRAKernelCall* third) {
    const bool w = wide();
    one(first, w);
    one(second, w);
    one(third, w);
}
void ZOFRA_brakktri(ZOFRAKernelCall* call); // BrakkTRState; constant = sample rate
void ZOFRA_brakktrc(ZOFRAKernelCall* call); // BrakkTRState
void ZOFRA_brakkenv(ZOFRAKernelCall* call); // output, BrakkEnvState, input
// A single-input stage and a two-input stage side by side: output, BrakkEnvState, input of the
// first; output, BrakkEnvState, input 1, input 2 of the second.
void ZOFRA_brakkenvx2(ZOFRAKernelCall* call);
void ZOFRA_brakkenv2(ZOFRAKernelCall* call); // output, BrakkEnvState, input 1, input 2
void ZOFRA_brakkenvi(ZOFRAKernelCall* call); // BrakkEnvState; constant = sample rate
void ZOFRA_brakkenvc(ZOFRAKernelCall* call); // BrakkEnvState

// ---------------------------------------------------------------------------------------------
// Level, meter and signal kernels
// ---------------------------------------------------------------------------------------------

// Seed of the anti-denormal noise, advanced by every sample produced.
struct ZOFRANoiseState {
    uint32_t seed;
};

struct ZOFRAMeterState {
    // Settings, written by the module.
    double initialValue;    // power units the meter starts from
    int32_t historyLength;  // N block results kept for the hold, >= 1
    int32_t blockLength;    // samples per block result, >= 1
    double integrationTime; // seconds
    double releaseTime;     // seconds; below 0.0001 the follower jumps
    double referenceTime;   // seconds
    uint8_t relative;       // mode flag of the gain-reduction and power-ratio meters
    // Derived by ZOFRA_meteri and the meter kernels.
    double power;
    double power2;
    double value;
    double reference;
    double reading;
    double integrationCoef;
    double releaseCoef;
    double referenceCoef;
    double blockExtreme;
    double holdValue;
    int32_t countdown;
    int32_t holdCount;
    int32_t writeIndex;
    int32_t lastIndex;
};

struct ZOFRATubeState {
    double cutoff;    // Hz of the bias envelope (module)
    double bias;      // envelope feedback amount (module)
    double curvature; // c (module)
    double drive;     // input gain (module)
    double level;     // output level (module)
    double envCoef;
    double envelope;
    double negCurvSq;     // -c^2
    double quarterCurvSq; // c^2 / 4
    double outGain;
};

// The name the DSP modules use for the same record.
using ZOFRATubeAmpState = ZOFRATubeState;

struct ZOFRAFadeState {
    double fadeValue;
    double fadePrev;
    double fadeFactor;
    // The fade's values made ahead (ZOFRAKeepFadeTable), or null: the calls then read them from
    // `fadeTable[fadePosition]` on and keep the three values above as the oscillator would leave
    // them, up to `fadeLength` samples; beyond that the oscillator runs on.
    const double* fadeTable;
    int32_t fadePosition;
    int32_t fadeLength;
};
// Makes and keeps the values of a fade of `frames` samples that starts at phase 0, so that its
// calls read them instead of running the oscillator (whose chain of dependent steps bounds the
// fade's speed). Process-wide in static storage, never freed; not on an audio thread (it waits
// for other writers and gives the table's pages their first write). False where no table is kept
// (no room, a length of 0 or beyond the longest kept).
bool ZOFRAKeepFadeTable(int32_t frames);
// The kept values of such a fade (frames + 1 of them), or null; lock-free, for any thread.
const double* ZOFRAFadeTable(int32_t frames);

void ZOFRA_denorm(ZOFRAKernelCall* call);   // output, ZOFRANoiseState, input
void ZOFRA_denormn(ZOFRAKernelCall* call);  // output, ZOFRANoiseState
void ZOFRA_msenc(ZOFRAKernelCall* call);    // mid, side, left, right
void ZOFRA_msdec(ZOFRAKernelCall* call);    // left, right, mid, side
void ZOFRA_meteri(ZOFRAKernelCall* call);   // history, ZOFRAMeterState; constant = sample rate
void ZOFRA_meter(ZOFRAKernelCall* call);    // history, ZOFRAMeterState, input
void ZOFRA_metersub(ZOFRAKernelCall* call); // history, ZOFRAMeterState, readings, input
// Two level meters in one call (history, state, input of each): the results of two ZOFRA_meter
// calls. The sub form adds the readings of both (four values: the first meter's two, then the
// second's), constant = the gain of both.
void ZOFRA_meter2(ZOFRAKernelCall* call);
void ZOFRA_metersub2(ZOFRAKernelCall* call); // the six of ZOFRA_meter2, readings
// One to four level meters over the same n samples in one loop, for callers that run them
// directly: the results of a ZOFRA_meter call for each (history[k], state[k], in[k]), and, where
// `readings` is given, the readings of each after the samples (two values per meter, in order,
// with meter k's gain[k]), as ZOFRA_metersub leaves them. The meters must be apart: no meter's
// state or history may share memory with another meter's state, history or input over the n
// samples (ZOFRAMeterLevelsApart), or one would see what another wrote at other times.
bool ZOFRAMeterLevelsApart(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                           int32_t count, int32_t n);
void ZOFRAMeterLevels(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                      int32_t count, int32_t n, const double* gain, double* readings);
// Two level meters and a gain-reduction meter over the same n samples in one loop: meters 0 and 1
// as ZOFRAMeterLevels leaves them, meter 2 as a ZOFRA_meterc call, and where `readings` is given
// six values, the level meters' as ZOFRAMeterLevels writes them, then meter 2's as
// ZOFRA_metersubc writes them with gain[2]. The three must be apart (ZOFRAMeterLevelsApart).
void ZOFRAMeterLevelsAndReduction(double* const* history, ZOFRAMeterState* const* state,
                                  const double* const* in, int32_t n, const double* gain, double* readings);
void ZOFRA_meterc(ZOFRAKernelCall* call);    // history, ZOFRAMeterState, input
void ZOFRA_metersubc(ZOFRAKernelCall* call); // history, ZOFRAMeterState, readings, input
void ZOFRA_meterd(ZOFRAKernelCall* call);    // history, ZOFRAMeterState, input 1, input 2
void ZOFRA_metersubd(ZOFRAKernelCall* call); // history, ZOFRAMeterState, readings, input 1, input 2
void ZOFRA_interp2(ZOFRAKernelCall* call);   // output (2n), input (n)
void ZOFRA_decim2(ZOFRAKernelCall* call);    // output (n), input (2n), even phase
void ZOFRA_decim2s(ZOFRAKernelCall* call);   // output (n), input (2n), odd phase
void ZOFRA_tubeampi(ZOFRAKernelCall* call);  // ZOFRATubeState; constant = sample rate
// How many times the shaper's init kernel has run its calibration in this process; settings
// (cutoff, bias, curvature, drive) calibrated before take the kept result and are not counted.
uint64_t ZOFRATubeCalibrationsRun();
// Forgets every kept calibration (for tests; no shaper may be initialised at the same time).
void ZOFRATubeForgetKeptCalibrations();
// Calibrates the shaper settings (cutoff, bias, curvature, drive) of `s` and keeps the result,
// unless it is kept already or every entry is taken, so that a shaper initialised with them later
// takes it instead of running the calibration in a processing call; true when it calibrated.
bool ZOFRATubeKeepCalibration(const ZOFRATubeState& s);
// The settings of the calibrations kept now (the other fields zero), at most `max`; their number.
int32_t ZOFRATubeKeptCalibrations(ZOFRATubeState* settings, int32_t max);
void ZOFRA_tubeampc(ZOFRAKernelCall* call); // ZOFRATubeState
void ZOFRA_tubeamp(ZOFRAKernelCall* call);  // output, ZOFRATubeState, input
// Two channels' shapers in one call (output, state, input of each); the results of two calls.
void ZOFRA_tubeampx2(ZOFRAKernelCall* call);
void ZOFRA_xfadei(ZOFRAKernelCall* call); // ZOFRAFadeState; count = fade length, constant = phase
void ZOFRA_xfade(ZOFRAKernelCall* call);  // output, ZOFRAFadeState, a, b

// ---------------------------------------------------------------------------------------------
// One descriptor per kernel above, for modules that do not keep records of their own.
// ---------------------------------------------------------------------------------------------
namespace zofra {
extern const ZOFRAKernelDescriptor copy, add2, add3, add4, add2i, addcid, add2mul, add3mul, mulc, mul2,
    mul2addi, div2, abs, max2, max3, max4, min2, min3, min4, mix, mixb, mixbc, fill0, fillc, filld;
extern const ZOFRAKernelDescriptor brakkatk, brakkatkx2, brakkatki, brakkatku, brakkatkc, brakkrls,
    brakkrlsx2, brakkrlsi, brakkrlsu, brakkrlsc, brakktr, brakktr2, brakkatktr, brakkatktr2, brakktri,
    brakktrc, brakkenv, brakkenvx2, brakkenv2, brakkenvi, brakkenvc;
extern const ZOFRAKernelDescriptor denorm, denormn, msenc, msdec, meteri, meter, metersub, meter2, metersub2,
    meterc, metersubc, meterd, metersubd, interp2, decim2, decim2s, tubeampi, tubeampc, tubeamp, tubeampx2,
    xfadei, xfade;
} // namespace zofra
