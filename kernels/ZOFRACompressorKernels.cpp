// The compressor's gain stages: release (detector level to target gain), attack (target gain to
// smoothed gain or level ratio), transient measure and transient envelope.
//
// Coefficients are computed when a record is built; the per-sample loops use only arithmetic and
// table look-ups. Each call is processed in chunks of at most kChunk samples with scratch on the
// stack. Work that does not depend on the running values (the release target with its logarithm,
// the envelope stages' input levels, the transient's ratio and power, the scans for non-finite and
// repeated samples) is done in vectorised block passes before or after the recurrences; the
// recurrences themselves run in the block-pass set of the processor level as well (see
// ZOFRACompressorBlocks.h), except for chunks with non-finite samples and the attack modes whose
// table row follows the envelope, which run here. The choice between normal and inverse behaviour
// is made once per call. The form that runs two calls together keeps its chunks' envelopes on its
// plan's scratch instead (see CZOFRAContext.h).

#include "Core/CLibraryPages.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRACompressorPasses.h"
#include "kernels/ZOFRAKernels.h"

#include <algorithm>
#include <bit>
#include <emmintrin.h>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Samples per block pass; kernel calls (up to 2048 samples) are processed in chunks of this many.
constexpr int32_t kChunk = 256;

inline bool allFinite(double a, double b, double c, double d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// The attack and release records share the three coefficient tables and the four running values
// of their smoother cascade; these set them up the same way for both.

// One-pole coefficients from the cosines of their frequencies, a vector at a time: the operations of
// ZOFRAOnePoleCoef after its cosine, each correctly rounded in every form (g * g - 1 is never
// negative), so every value has the bits of the scalar formula. The cosines stay the library's.
void onePoleFromCos(double* out, const double* c) {
    ZOFRABrakkBlocksActive().onePoleRows(out, c, ZOFRA_BRAKK_TABLE_SIZE);
}

// Rows 1 to 127 of the cascade's tables for the normalised frequencies wk[1..127] (row 0 is left
// for repeatFirstRow). A table's set-up is some four hundred cosines, taken together by the
// library's fast cosines; the rest of each row's arithmetic runs in the vector pass above instead
// of one row at a time. One table after the other through one array of cosines: a stage's update
// runs in a processing call, and three arrays took its frame 2 KB deeper into the stack than the
// calls around it go.
template <class S> void setCascadeRows(S* s, const double* wk) {
    double c[ZOFRA_BRAKK_TABLE_SIZE];
    double* const tables[3] = {s->table1, s->table2, s->table3};
    const double factors[3] = {7.56, 1.31, 1.5};
    for (int t = 0; t < 3; ++t) {
        const __m128d f = _mm_set1_pd(factors[t]);
        for (int k = 0; k < ZOFRA_BRAKK_TABLE_SIZE; k += 2)
            _mm_storeu_pd(c + k, _mm_mul_pd(f, _mm_loadu_pd(wk + k)));
        c[0] = 0.0; // row 0's cosine is 1
        ZOFRACosines(c, c, ZOFRA_BRAKK_TABLE_SIZE);
        onePoleFromCos(tables[t], c);
    }
}

// Row 0 (a level ratio of 0) uses the coefficients of row 1.
template <class S> void repeatFirstRow(S* s) {
    s->table1[0] = s->table1[1];
    s->table2[0] = s->table2[1];
    s->table3[0] = s->table3[1];
}

template <class S> void setRunningValues(S* s, double v) {
    s->smoother1 = v;
    s->smoother2 = v;
    s->smoother3 = v;
    s->envelope = v;
}

template <class S> void copyRunningValues(S* s, const S* prev) {
    s->smoother1 = prev->smoother1;
    s->smoother2 = prev->smoother2;
    s->smoother3 = prev->smoother3;
    s->envelope = prev->envelope;
}

// Rows made as they are read. A stage time that is automated changes every block or two, and
// each change would make all 128 rows of new tables in the processing call, some four hundred
// cosines, where a block of music reads a few rows (about three at 64 frames). An update that
// comes within ZOFRA_BRAKK_AUTOMATED_CALLS calls of the one before marks every row missing instead
// (such a set lasts a block or two and is not kept). The stage makes a row before the first sample
// that reads it, and kRowsEachCall more after a call that made none, so that a record left alone
// is whole again after some calls and runs its usual loop. A row has the bits of the full build
// whichever way it is made. A change made once (a program, a preset) builds and keeps its set as
// before.
constexpr int32_t kRowsEachCall = 4;

template <class S> bool hasMissingRows(const S* s) {
    return (s->rowsMissing[0] | s->rowsMissing[1]) != 0;
}

template <class S> void markRowsMissing(S* s, double fs) {
    s->tableRate = fs;
    s->rowsMissing[0] = s->rowsMissing[1] = ~uint64_t(0);
}

template <class S> bool isMissing(const S* s, int32_t k) {
    return (s->rowsMissing[k >> 6] >> (k & 63)) & 1;
}

// Writes row j >= 1 of the three tables and marks it made; row 1 also stands for row 0.
template <class S> void setRow(S* s, int32_t j, double a1, double a2, double a3) {
    s->table1[j] = a1;
    s->table2[j] = a2;
    s->table3[j] = a3;
    s->rowsMissing[j >> 6] &= ~(uint64_t(1) << (j & 63));
    if (j == 1) {
        repeatFirstRow(s);
        s->rowsMissing[0] &= ~uint64_t(1);
    }
}

// Makes up to `most` missing rows, the highest first.
template <class S, class Make> void makeSomeRows(S* s, int32_t most, Make make) {
    for (int32_t w = 1; w >= 0; w--)
        while (s->rowsMissing[w] != 0 && most-- > 0)
            make(s, 64 * w + 63 - std::countl_zero(s->rowsMissing[w]));
}

// Attack stage ------------------------------------------------------------------------------

void buildAttackTables(BrakkAtkState* s, double fs) {
    s->outputSelector = s->ratioOutput ? ZOFRA_ATK_OUTPUT_RATIO : ZOFRA_ATK_OUTPUT_ENVELOPE;
    s->tableRate = fs;
    s->rowsMissing[0] = s->rowsMissing[1] = 0;
    const double w0 = kTwoPi / fs;
    if (s->attackMode == 0) {
        // Attack type 0 smooths with row 127 at every sample and reads no other row: that row is
        // made as in the other types (three cosines instead of some four hundred), and every row
        // holds it, so that the record is whole whatever reads it.
        const double w = w0 / (s->attackTime * 127 / 127.0);
        const double wk = 0.0001 > w ? 0.0001 : w;
        const double a1 = ZOFRAOnePoleCoef(7.56 * wk), a2 = ZOFRAOnePoleCoef(1.31 * wk),
                     a3 = ZOFRAOnePoleCoef(1.5 * wk);
        for (int k = 0; k < ZOFRA_BRAKK_TABLE_SIZE; ++k) {
            s->table1[k] = a1;
            s->table2[k] = a2;
            s->table3[k] = a3;
        }
        return;
    }
    double wk[ZOFRA_BRAKK_TABLE_SIZE];
    wk[0] = 0.0;
    for (int k = 1; k < ZOFRA_BRAKK_TABLE_SIZE; ++k) {
        double w = w0 / (s->attackTime * k / 127.0);
        wk[k] = 0.0001 > w ? 0.0001 : w;
    }
    if (s->attackMode == 2) {
        double c[ZOFRA_BRAKK_TABLE_SIZE];
        c[0] = 1.0;
        for (int k = 1; k < ZOFRA_BRAKK_TABLE_SIZE; ++k)
            c[k] = 6.0 * wk[k];
        ZOFRACosines(c + 1, c + 1, ZOFRA_BRAKK_TABLE_SIZE - 1);
        onePoleFromCos(s->table1, c);
        std::memcpy(s->table2, s->table1, sizeof s->table2);
        std::memcpy(s->table3, s->table1, sizeof s->table3);
    } else {
        setCascadeRows(s, wk);
    }
    repeatFirstRow(s);
}

// Row k of an attack record as buildAttackTables makes it: in type 0 every row holds row 127,
// which is made as in type 1.
void makeAttackRow(BrakkAtkState* s, int32_t k) {
    const int32_t j = k < 2 ? 1 : k;
    if (s->attackMode == 0 && j != 127) {
        if (isMissing(s, 127)) makeAttackRow(s, 127);
        setRow(s, j, s->table1[127], s->table2[127], s->table3[127]);
        return;
    }
    const double w = (kTwoPi / s->tableRate) / (s->attackTime * j / 127.0);
    const double wk = 0.0001 > w ? 0.0001 : w;
    if (s->attackMode == 2) {
        const double a = ZOFRAOnePoleCoef(6.0 * wk);
        setRow(s, j, a, a, a);
    } else {
        setRow(s, j, ZOFRAOnePoleCoef(7.56 * wk), ZOFRAOnePoleCoef(1.31 * wk), ZOFRAOnePoleCoef(1.5 * wk));
    }
}

void resetAttack(BrakkAtkState* s) {
    setRunningValues(s, 1.0);
}

// Release stage -----------------------------------------------------------------------------

// The two calibration tones (88 samples at 2*pi/88.2 and 22 samples at 2*pi/22.05 radians per
// sample), from sin(0) on, as the oscillator y' = 2 cos(w) y - y_before gives them, kept as their
// magnitudes (the calibration reads only |y|). They do not depend on the drive, so they are made
// once, when the library loads.
constexpr int kFirstToneSamples = 88, kSecondToneSamples = 22;
struct ReleaseTones {
    double first[kFirstToneSamples], second[kSecondToneSamples];
    ReleaseTones() {
        make(first, 0.07123792865282977, kFirstToneSamples);
        make(second, 0.2849517146113191, kSecondToneSamples);
    }
    static void make(double* tone, double w, int count) {
        double y = 0.0;                 // sin(0)
        double previous = std::sin(-w); // the sample before
        const double factor = 2.0 * std::cos(w);
        for (int n = 0; n < count; ++n) {
            tone[n] = std::fabs(y);
            const double next = factor * y - previous;
            previous = y;
            y = next;
        }
    }
};
const ReleaseTones g_releaseTones;

// Mean square of the release target ln(1 + a) / a over one calibration tone, a = |y| * drive at
// least 0.005. The targets are the stage's own, from the pass that makes them for the samples
// (a vector logarithm, the same bits at every vector width), so the calibration normalises the
// very gains the stage then applies; their squares are summed in the tone's order.
double releaseToneMeanSquare(const ZOFRABrakkBlocks& blocks, const double* magnitudes, int count,
                             double drive) {
    return blocks.releaseTargetSquares(magnitudes, count, drive) / count;
}

// Scales the caller's drive and calibrates the gain normalisation on two fixed tones (88 samples at
// 2*pi/88.2 and 22 samples at 2*pi/22.05 radians per sample), independent of the sample rate: the
// part of the set-up that follows the drive alone.
void calibrateRelease(BrakkRlsState* s) {
    s->drive = 0.375 * s->drive;
    s->normalScale = 1.0;
    s->inverseScale = 1.0;
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    double ms1 = releaseToneMeanSquare(blocks, g_releaseTones.first, kFirstToneSamples, s->drive);
    double ms2 = releaseToneMeanSquare(blocks, g_releaseTones.second, kSecondToneSamples, s->drive);
    double rms = std::sqrt((ms1 + ms2) * 0.5);
    s->normalScale = 1.0 / rms;
    s->inverseScale = rms;
}

// The tables: the part of the set-up that follows the release time and the rate alone.
void buildCascadeTables(BrakkRlsState* s, double fs) {
    s->indexScale = 127.0;
    const double w0 = kTwoPi / fs;
    // wk[k] = w0 / (127 * releaseTime / k), a vector of rows at a time (the same divisions, rounded
    // alike).
    double wk[ZOFRA_BRAKK_TABLE_SIZE];
    ZOFRABrakkBlocksActive().rowFrequencies(wk, w0, 127.0 * s->releaseTime, ZOFRA_BRAKK_TABLE_SIZE);
    wk[0] = 0.0;
    setCascadeRows(s, wk);
    repeatFirstRow(s);
    s->tableRate = fs;
    s->rowsMissing[0] = s->rowsMissing[1] = 0;
}

// Row k of a release record as buildCascadeTables makes it: its frequency as rowFrequencies
// divides it, then the one-pole coefficients of the library's cosines (which the fast cosines and
// onePoleRows reproduce bit for bit).
void makeReleaseRow(BrakkRlsState* s, int32_t k) {
    const int32_t j = k < 2 ? 1 : k;
    const double wk = (kTwoPi / s->tableRate) / (127.0 * s->releaseTime / double(j));
    setRow(s, j, ZOFRAOnePoleCoef(7.56 * wk), ZOFRAOnePoleCoef(1.31 * wk), ZOFRAOnePoleCoef(1.5 * wk));
}

// The release loops' hook for a missing row.
void makeReleaseRowOf(void* record, int32_t k) {
    makeReleaseRow(static_cast<BrakkRlsState*>(record), k);
}

void resetRelease(BrakkRlsState* s) {
    setRunningValues(s, s->inverse ? s->inverseScale : s->normalScale);
}

// Finished tables, kept process-wide: a stage of another channel, another instance or a later
// change with the same settings and rate copies them (a few thousand bytes) instead of computing
// them again (two to three hundred cosines and logarithms) in the processing call. Whichever
// thread builds a set first (several audio threads may at once) takes the next free entry, fills
// it and marks it ready; a ready entry never changes. With no free entry written ahead, tables are
// built as before and not kept. The copies are the very bits the build gives. The start of processing
// also keeps the sets of the settings met lately at every oversampling rate, a few more entries.
constexpr int32_t kKeptTables = 64;

struct KeptAttack {
    std::atomic<int32_t> state; // 0 free, 1 being filled, 2 ready
    double attackTime, fs;
    int32_t attackMode;
    uint8_t ratioOutput;
    int32_t outputSelector;
    double table1[ZOFRA_BRAKK_TABLE_SIZE], table2[ZOFRA_BRAKK_TABLE_SIZE], table3[ZOFRA_BRAKK_TABLE_SIZE];
};

struct KeptRelease {
    std::atomic<int32_t> state;
    double releaseTime, drive, fs; // drive as the caller gave it
    double scaledDrive, indexScale, normalScale, inverseScale;
    double table1[ZOFRA_BRAKK_TABLE_SIZE], table2[ZOFRA_BRAKK_TABLE_SIZE], table3[ZOFRA_BRAKK_TABLE_SIZE];
};

// A kind's entries are handed out in order, and an index finds them by their settings. An entry
// is a few thousand bytes, most of a page; its pages get their first write off the audio threads,
// a given number of entries ahead of those handed out (`writeAhead`), and only entries written so
// are handed out: filling one on an audio thread gives no page its first touch (a fault), and the
// entries nobody asked for take no memory.
template <class K> struct KeptStore {
    K entries[kKeptTables];
    // Entry number + 1 of a ready set, at the place its settings give or the first one free after
    // it (0: free); written once, after the entry is ready.
    std::atomic<int8_t> index[kKeptTables];
    std::atomic<int32_t> handedOut;
    std::atomic<int32_t> written;
};

// Zero before the program runs (no constructor writes them at load).
constinit KeptStore<KeptAttack> g_keptAttack{};
constinit KeptStore<KeptRelease> g_keptRelease{};
// Taken by the threads that write entries ahead (never by a stage on an audio thread).
std::mutex g_writeAheadLock;

// The pages of the library's data that the start of processing populates leave the entries out.
struct LeaveKeptEntriesOut {
    LeaveKeptEntriesOut() {
        mqd::CLibraryPages::leaveOut(g_keptAttack.entries, sizeof g_keptAttack.entries);
        mqd::CLibraryPages::leaveOut(g_keptRelease.entries, sizeof g_keptRelease.entries);
    }
} g_leaveKeptEntriesOut;

template <class K> int32_t freeEntries(const KeptStore<K>& store) {
    return kKeptTables - store.handedOut.load(std::memory_order_acquire);
}

// Gives the pages of the next `ahead` entries after those handed out their first write.
template <class K> void writeAhead(KeptStore<K>& store, int32_t ahead) {
    const int32_t want = std::min(kKeptTables, store.handedOut.load(std::memory_order_acquire) + ahead);
    if (store.written.load(std::memory_order_acquire) >= want) return;
    std::lock_guard<std::mutex> hold(g_writeAheadLock);
    // An entry from `written` on is handed out to nobody until `written` passes it.
    for (int32_t e = store.written.load(std::memory_order_relaxed); e < want; e++) {
        K& k = store.entries[e];
        k.state.store(0, std::memory_order_relaxed);
        std::memset(k.table1, 0, sizeof k.table1);
        std::memset(k.table2, 0, sizeof k.table2);
        std::memset(k.table3, 0, sizeof k.table3);
        store.written.store(e + 1, std::memory_order_release);
    }
}

std::atomic<uint64_t> g_tablesBuilt{0};

// Where a set's place in the index is looked for: a mix of its settings' bits. A set is entered at
// the first free place from there on and places are never freed one by one, so a look-up walks
// from the same place and stops at the first free one: a probe or two of a small index instead of
// comparing every entry (each a few thousand bytes apart) on every stage's update.
uint64_t bitsOf(double v) {
    if (v == 0.0) return 0; // -0.0 and 0.0 compare equal
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

int32_t homeOf(double a, double b, uint64_t c) {
    uint64_t h = bitsOf(a) * 0x9E3779B97F4A7C15ull;
    h ^= (bitsOf(b) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (c + 1) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    return int32_t(h % uint64_t(kKeptTables));
}

int32_t attackHome(double attackTime, double fs, int32_t attackMode, uint8_t ratioOutput) {
    return homeOf(attackTime, fs, uint64_t(uint32_t(attackMode)) << 8 | ratioOutput);
}

int32_t releaseHome(double releaseTime, double drive, double fs) {
    return homeOf(releaseTime, fs, bitsOf(drive));
}

template <class K, class Match> const K* findKept(const KeptStore<K>& store, int32_t home, Match match) {
    for (int32_t i = 0; i < kKeptTables; i++) {
        const int32_t e = store.index[(home + i) % kKeptTables].load(std::memory_order_acquire);
        if (e == 0) return nullptr;
        const K& k = store.entries[e - 1];
        if (match(k)) return &k;
    }
    return nullptr;
}

// The next entry written ahead, or none.
template <class K> K* claimKept(KeptStore<K>& store) {
    int32_t e = store.handedOut.load(std::memory_order_relaxed);
    do {
        if (e >= store.written.load(std::memory_order_acquire)) return nullptr;
    } while (!store.handedOut.compare_exchange_weak(e, e + 1, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed));
    store.entries[e].state.store(1, std::memory_order_relaxed);
    return &store.entries[e];
}

// Marks a filled entry ready and enters it in the index (there is a free place for every entry).
template <class K> void publishKept(KeptStore<K>& store, K& k, int32_t home) {
    k.state.store(2, std::memory_order_release);
    const int8_t number = int8_t(&k - store.entries + 1);
    for (int32_t i = 0; i < kKeptTables; i++) {
        int8_t free = 0;
        if (store.index[(home + i) % kKeptTables].compare_exchange_strong(
                free, number, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

const KeptAttack* findAttack(double attackTime, double fs, int32_t attackMode, uint8_t ratioOutput) {
    return findKept(g_keptAttack, attackHome(attackTime, fs, attackMode, ratioOutput),
                    [&](const KeptAttack& k) {
                        return k.attackTime == attackTime && k.fs == fs && k.attackMode == attackMode &&
                               k.ratioOutput == ratioOutput;
                    });
}

const KeptRelease* findRelease(double releaseTime, double drive, double fs) {
    return findKept(g_keptRelease, releaseHome(releaseTime, drive, fs), [&](const KeptRelease& k) {
        return k.releaseTime == releaseTime && k.drive == drive && k.fs == fs;
    });
}

template <class S, class K> void copyTables(S* to, const K& from) {
    std::memcpy(to->table1, from.table1, sizeof to->table1);
    std::memcpy(to->table2, from.table2, sizeof to->table2);
    std::memcpy(to->table3, from.table3, sizeof to->table3);
}

// Makes the tables of an attack record for rate `fs`; `prev`, when given, is the record an update
// replaces.
void attackTables(BrakkAtkState* s, double fs, const BrakkAtkState* prev = nullptr) {
    s->callsRun = 0;
    if (const KeptAttack* k = findAttack(s->attackTime, fs, s->attackMode, s->ratioOutput)) {
        s->outputSelector = k->outputSelector;
        s->tableRate = fs;
        s->rowsMissing[0] = s->rowsMissing[1] = 0;
        copyTables(s, *k);
        return;
    }
    g_tablesBuilt.fetch_add(1, std::memory_order_relaxed);
    const bool automated = prev && prev->callsRun <= ZOFRA_BRAKK_AUTOMATED_CALLS;
    if (automated) {
        // Automated: the rows are made as the samples read them. Type 0 reads row 127 alone, made
        // here; the others stay missing (its loops never read them), so that the update writes
        // three values instead of the 128 rows of its three tables (48 cache lines).
        s->outputSelector = s->ratioOutput ? ZOFRA_ATK_OUTPUT_RATIO : ZOFRA_ATK_OUTPUT_ENVELOPE;
        markRowsMissing(s, fs);
        if (s->attackMode == 0) makeAttackRow(s, 127);
        return;
    }
    // An automated setting (above) is not kept: it would take an entry in every block until none
    // is left for the settings made once and for the sets made ahead at the next start.
    buildAttackTables(s, fs);
    if (!(s->attackTime == s->attackTime) || !(fs == fs)) return; // a NaN key would never match
    KeptAttack* k = claimKept(g_keptAttack);
    if (!k) return;
    k->attackTime = s->attackTime;
    k->fs = fs;
    k->attackMode = s->attackMode;
    k->ratioOutput = s->ratioOutput;
    k->outputSelector = s->outputSelector;
    copyTables(k, *s);
    publishKept(g_keptAttack, *k, attackHome(s->attackTime, fs, s->attackMode, s->ratioOutput));
}

// Makes the tables and the calibration of a release record for rate `fs`. `prev`, when given, is a
// record made before (the one an update replaces): the tables follow the release time and the rate
// alone and the calibration the drive alone, so a part whose inputs are those of `prev` is copied
// from it instead of made again (a drive automated block by block makes only the calibration, a
// release time only the tables). Every path leaves the very bits a full build gives.
void releaseTables(BrakkRlsState* s, double fs, const BrakkRlsState* prev = nullptr) {
    const double drive = s->drive;
    const bool automated = prev && prev->callsRun <= ZOFRA_BRAKK_AUTOMATED_CALLS;
    s->callsRun = 0;
    if (const KeptRelease* k = findRelease(s->releaseTime, drive, fs)) {
        s->drive = k->scaledDrive;
        s->indexScale = k->indexScale;
        s->normalScale = k->normalScale;
        s->inverseScale = k->inverseScale;
        s->tableRate = fs;
        s->rowsMissing[0] = s->rowsMissing[1] = 0;
        copyTables(s, *k);
        return;
    }
    const bool made = prev && prev->indexScale == 127.0;
    if (made && prev->tableRate == fs && prev->releaseTime == s->releaseTime) {
        s->indexScale = prev->indexScale;
        s->tableRate = fs;
        s->rowsMissing[0] = prev->rowsMissing[0];
        s->rowsMissing[1] = prev->rowsMissing[1];
        copyTables(s, *prev);
    } else {
        // An update soon after the last one (the time automated) leaves its rows to the samples
        // that read them; any other record gets them all at once.
        if (automated) {
            s->indexScale = 127.0;
            markRowsMissing(s, fs);
        } else {
            buildCascadeTables(s, fs);
        }
        g_tablesBuilt.fetch_add(1, std::memory_order_relaxed);
    }
    if (made && 0.375 * drive == prev->drive) {
        s->drive = prev->drive;
        s->normalScale = prev->normalScale;
        s->inverseScale = prev->inverseScale;
    } else {
        calibrateRelease(s);
    }
    // The set is kept as one built whole would be, however it was made; one with rows still to make
    // is not kept, nor one of an automated drive or time (see attackTables).
    if (automated || hasMissingRows(s)) return;
    if (!(s->releaseTime == s->releaseTime) || !(drive == drive) || !(fs == fs)) return;
    KeptRelease* k = claimKept(g_keptRelease);
    if (!k) return;
    k->releaseTime = s->releaseTime;
    k->drive = drive;
    k->fs = fs;
    k->scaledDrive = s->drive;
    k->indexScale = s->indexScale;
    k->normalScale = s->normalScale;
    k->inverseScale = s->inverseScale;
    copyTables(k, *s);
    publishKept(g_keptRelease, *k, releaseHome(s->releaseTime, drive, fs));
}

} // namespace

// --- Attack ---------------------------------------------------------------------------------

uint64_t ZOFRABrakkTablesBuilt() {
    return g_tablesBuilt.load(std::memory_order_relaxed);
}

void ZOFRABrakkMakeReleaseRows(BrakkRlsState* s, int32_t most) {
    makeSomeRows(s, most, makeReleaseRow);
}

void ZOFRABrakkMakeAttackRows(BrakkAtkState* s, int32_t most) {
    makeSomeRows(s, most, makeAttackRow);
}

namespace {

bool isKept(const ZOFRABrakkTableKey& key, double fs) {
    return key.release ? findRelease(key.time, key.drive, fs) != nullptr
                       : findAttack(key.time, fs, key.attackMode, key.ratioOutput) != nullptr;
}

} // namespace

bool ZOFRABrakkKeepTables(const ZOFRABrakkTableKey& key, double fs, int32_t leaveFree) {
    if (isKept(key, fs)) return false;
    if ((key.release ? freeEntries(g_keptRelease) : freeEntries(g_keptAttack)) <= leaveFree) return false;
    // The entry this set takes, and those left free for the stages, are written here.
    if (key.release)
        writeAhead(g_keptRelease, 1 + leaveFree);
    else
        writeAhead(g_keptAttack, 1 + leaveFree);
    const uint64_t built = g_tablesBuilt.load(std::memory_order_relaxed);
    // A record on the stack (a few thousand bytes) to build into; only its tables are kept.
    if (key.release) {
        BrakkRlsState s{};
        s.releaseTime = key.time;
        s.drive = key.drive;
        releaseTables(&s, fs);
    } else {
        BrakkAtkState s{};
        s.attackTime = key.time;
        s.attackMode = key.attackMode;
        s.ratioOutput = key.ratioOutput;
        attackTables(&s, fs);
    }
    return g_tablesBuilt.load(std::memory_order_relaxed) != built;
}

void ZOFRABrakkWriteKeptAhead(int32_t ahead) {
    writeAhead(g_keptAttack, ahead);
    writeAhead(g_keptRelease, ahead);
}

int32_t ZOFRABrakkKeptSets(ZOFRABrakkTableKey* keys, double* rates, int32_t max) {
    int32_t n = 0;
    const int32_t attacks = g_keptAttack.handedOut.load(std::memory_order_acquire);
    for (int32_t e = 0; e < attacks; e++) {
        const KeptAttack& k = g_keptAttack.entries[e];
        if (n < max && k.state.load(std::memory_order_acquire) == 2) {
            keys[n] = ZOFRABrakkTableKey{0, k.ratioOutput, k.attackMode, k.attackTime, 0.0};
            rates[n++] = k.fs;
        }
    }
    const int32_t releases = g_keptRelease.handedOut.load(std::memory_order_acquire);
    for (int32_t e = 0; e < releases; e++) {
        const KeptRelease& k = g_keptRelease.entries[e];
        if (n < max && k.state.load(std::memory_order_acquire) == 2) {
            keys[n] = ZOFRABrakkTableKey{1, 0, 0, k.releaseTime, k.drive};
            rates[n++] = k.fs;
        }
    }
    return n;
}

namespace {

template <class K> void forget(KeptStore<K>& store) {
    for (std::atomic<int8_t>& place : store.index)
        place.store(0, std::memory_order_release);
    const int32_t handedOut = store.handedOut.load(std::memory_order_acquire);
    for (int32_t e = 0; e < handedOut; e++)
        store.entries[e].state.store(0, std::memory_order_release);
    store.handedOut.store(0, std::memory_order_release);
    store.written.store(0, std::memory_order_release);
}

} // namespace

void ZOFRABrakkForgetKeptTables() {
    forget(g_keptAttack);
    forget(g_keptRelease);
}

void ZOFRA_brakkatki(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkAtkState>(call, 0);
    attackTables(s, call->constant);
    resetAttack(s);
}

void ZOFRA_brakkatku(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkAtkState>(call, 0);
    const auto* prev = ZOFRAArg<const BrakkAtkState>(call, 1);
    attackTables(s, call->constant, prev);
    copyRunningValues(s, prev);
}

void ZOFRA_brakkatkc(ZOFRAKernelCall* call) {
    resetAttack(ZOFRAArg<BrakkAtkState>(call, 0));
}

namespace {

// Level ratio in (0, 1] of a sample to the envelope; equal values give exactly 1 (also when both
// are 0 or infinite).
inline double levelRatio(double x, double env) {
    if (x == env) return 1.0;
    return x >= env ? env / x : x / env;
}

// The attack stage's loop for one output kind (0: envelope, 1: ratio, 2: reciprocal of the
// envelope), index rule and input kind, kept apart so that no per-sample branch chooses them. With
// the fixed index (row 127) and the envelope or its reciprocal as output, the level ratio is needed
// only for the state after the last sample, so only that one is computed; every result is the same
// as the general rule gives. `Guarded` is for chunks that hold a non-finite sample, which holds the
// envelope where it is; chunks found finite by the block scan skip that test.
template <int OutputKind, bool FixedIndex, bool Guarded, bool Making = false>
void attackLoop(BrakkAtkState* s, double* out, const double* in, int32_t n, const ZOFRABrakkBlocks& blocks) {
    const double f1 = s->table1[127], f2 = s->table2[127], f3 = s->table3[127];
    constexpr bool kRatioAtEnd = FixedIndex && OutputKind != 1;
    if constexpr (FixedIndex && OutputKind == 1 && !Guarded) {
        // Fixed coefficients, finite input, the level ratio as output: the cascade on the skewed
        // schedule keeps the envelope before each sample, the ratios follow in a block pass.
        if (n == 0) return;
        double before[kChunk + 1];
        before[0] = s->envelope;
        double y[4] = {s->smoother1, s->smoother2, s->smoother3, s->envelope};
        const double c[4] = {f1, f2, f2, f3};
        blocks.attackCascade(y, c, in, before + 1, n, 1);
        blocks.levelRatios(out, in, before, n);
        s->ratio = out[n - 1];
        s->smoother1 = y[0];
        s->smoother2 = y[1];
        s->smoother3 = y[2];
        s->envelope = y[3];
        return;
    }
    if constexpr (kRatioAtEnd && !Guarded) {
        // Fixed coefficients and finite input: the cascade on the skewed schedule.
        if (n == 0) return;
        double y[4] = {s->smoother1, s->smoother2, s->smoother3, s->envelope};
        const double c[4] = {f1, f2, f2, f3};
        const double before = blocks.attackCascade(y, c, in, out, n, OutputKind);
        s->ratio = levelRatio(in[n - 1], before);
        s->smoother1 = y[0];
        s->smoother2 = y[1];
        s->smoother3 = y[2];
        s->envelope = y[3];
        return;
    }
    if constexpr (!FixedIndex && !Guarded && !Making) {
        // Finite input, every row made: the loop of the block-pass set.
        double y[5] = {s->smoother1, s->smoother2, s->smoother3, s->envelope, s->ratio};
        const double* const tables[3] = {s->table1, s->table2, s->table3};
        blocks.attackRows(y, tables, in, out, n, OutputKind);
        s->smoother1 = y[0];
        s->smoother2 = y[1];
        s->smoother3 = y[2];
        s->envelope = y[3];
        s->ratio = y[4];
        return;
    }
    double s1 = s->smoother1, s2 = s->smoother2, s3 = s->smoother3, env = s->envelope;
    double c = s->ratio;
    const int32_t loopEnd = kRatioAtEnd ? n - 1 : n;
    auto sample = [&](int32_t i, bool ratio) {
        const double x = Guarded ? ZOFRAFiniteOr(in[i], env) : in[i];
        double a1 = f1, a2 = f2, a3 = f3;
        if (ratio) c = levelRatio(x, env);
        if constexpr (!FixedIndex) {
            const int32_t k = brakkTableIndex(127.0 * c + 0.5);
            if (Making && __builtin_expect(isMissing(s, k), 0)) makeAttackRow(s, k);
            a1 = s->table1[k];
            a2 = s->table2[k];
            a3 = s->table3[k];
        }
        s1 = brakkSmooth(s1, x, a1);
        s2 = brakkSmooth(s2, s1, a2);
        s3 = brakkSmooth(s3, s2, a2);
        env = brakkSmooth(env, s3, a3);
        if constexpr (OutputKind == 0)
            out[i] = env;
        else if constexpr (OutputKind == 1)
            out[i] = c;
        else
            out[i] = 1.0 / env;
    };
    for (int32_t i = 0; i < loopEnd; ++i)
        sample(i, !kRatioAtEnd);
    if (kRatioAtEnd && n > 0) sample(n - 1, true);
    s->smoother1 = s1;
    s->smoother2 = s2;
    s->smoother3 = s3;
    s->envelope = env;
    s->ratio = c;
}

// What the checks at the start of a chunk find of its input, once for all the stages that read
// it: whether it is one value repeated (m > 1, every sample with the bits of the first), and
// whether every sample is finite (of one value repeated, the first tells).
struct ChunkScan {
    bool same, finite;
};

inline ChunkScan scanChunk(const double* x, int32_t m, const ZOFRABrakkBlocks& blocks) {
    const bool same = m > 1 && blocks.allSame(x, m) != 0;
    return {same, same ? std::isfinite(x[0]) : blocks.allFinite(x, m) != 0};
}

inline bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Whether a sample x leaves the four smoothers y (coefficients c, the first towards x) as they
// are, bit for bit. Each smoother's step is taken from the values before the sample, side by side
// instead of one after the other: where every step leaves its value, each smoother's input in
// turn (the one before it, as it was) is the value it was taken from here, so the steps in turn
// leave them too; where one moves, the caller steps the sample in turn.
inline bool smoothersAtRest(const double y[4], const double c[4], double x) {
    return sameBits(brakkSmooth(y[0], x, c[0]), y[0]) && sameBits(brakkSmooth(y[1], y[0], c[1]), y[1]) &&
           sameBits(brakkSmooth(y[2], y[1], c[2]), y[2]) && sameBits(brakkSmooth(y[3], y[2], c[3]), y[3]);
}

// A chunk of m samples of one finite value x through a fixed-coefficient attack stage at rest for
// x: every sample leaves the running values as they are and gives the output the first gives
// (kind 0: the envelope, 1: the level ratio to it, 2: its reciprocal), and the ratio of the last
// sample is kept. False, with nothing done, where x would move the stage.
template <int OutputKind>
bool fixedAttackAtRest(BrakkAtkState* s, double* o, double x, int32_t m, const ZOFRABrakkBlocks& blocks) {
    const double y[4] = {s->smoother1, s->smoother2, s->smoother3, s->envelope};
    const double c[4] = {s->table1[127], s->table2[127], s->table2[127], s->table3[127]};
    if (!smoothersAtRest(y, c, x)) return false;
    s->ratio = levelRatio(x, y[3]);
    blocks.fill(o, m, OutputKind == 0 ? y[3] : (OutputKind == 1 ? s->ratio : 1.0 / y[3]));
    return true;
}

// The checks at the start of a chunk of m samples (`scan`: what scanChunk found of it): a chunk
// with a non-finite sample runs the guarded loop, and one value repeated (silence reaches here as
// a constant gain) ends the chunk when the first sample leaves the running values as they were,
// since every further sample then gives the same output. Returns where the plain loop goes on (m:
// the chunk is done).
template <int OutputKind, bool FixedIndex, bool Making = false>
int32_t attackChunkHead(BrakkAtkState* s, double* o, const double* x, int32_t m,
                        const ZOFRABrakkBlocks& blocks, ChunkScan scan) {
    if (!scan.finite) {
        attackLoop<OutputKind, FixedIndex, true, Making>(s, o, x, m, blocks);
        return m;
    }
    if (scan.same) {
        if constexpr (FixedIndex)
            if (fixedAttackAtRest<OutputKind>(s, o, x[0], m, blocks)) return m;
        const double before[4] = {s->smoother1, s->smoother2, s->smoother3, s->envelope};
        attackLoop<OutputKind, FixedIndex, false, Making>(s, o, x, 1, blocks);
        const double after[4] = {s->smoother1, s->smoother2, s->smoother3, s->envelope};
        if (std::memcmp(before, after, sizeof(before)) == 0) {
            blocks.fill(o + 1, m - 1, o[0]);
            return m;
        }
        return 1;
    }
    return 0;
}

template <int OutputKind, bool FixedIndex, bool Making = false>
void attackChunks(BrakkAtkState* s, double* out, const double* in, int32_t n,
                  const ZOFRABrakkBlocks& blocks) {
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        double* o = out + start;
        const double* x = in + start;
        const int32_t done =
            attackChunkHead<OutputKind, FixedIndex, Making>(s, o, x, m, blocks, scanChunk(x, m, blocks));
        if (done < m)
            attackLoop<OutputKind, FixedIndex, false, Making>(s, o + done, x + done, m - done, blocks);
    }
}

// attackChunkHead and the plain loop for an output kind chosen at run time: of the fixed
// coefficients (FixedIndex), or of a stage whose row follows the level ratio (every row made).
template <bool FixedIndex>
int32_t chunkHeadOfKind(int kind, BrakkAtkState* s, double* o, const double* x, int32_t m,
                        const ZOFRABrakkBlocks& blocks, ChunkScan scan) {
    if (kind == 0) return attackChunkHead<0, FixedIndex>(s, o, x, m, blocks, scan);
    if (kind == 1) return attackChunkHead<1, FixedIndex>(s, o, x, m, blocks, scan);
    return attackChunkHead<2, FixedIndex>(s, o, x, m, blocks, scan);
}

template <bool FixedIndex>
void loopOfKind(int kind, BrakkAtkState* s, double* o, const double* x, int32_t n,
                const ZOFRABrakkBlocks& blocks) {
    if (kind == 0)
        attackLoop<0, FixedIndex, false>(s, o, x, n, blocks);
    else if (kind == 1)
        attackLoop<1, FixedIndex, false>(s, o, x, n, blocks);
    else
        attackLoop<2, FixedIndex, false>(s, o, x, n, blocks);
}

constexpr auto fixedChunkHead = chunkHeadOfKind<true>;
constexpr auto fixedLoop = loopOfKind<true>;
constexpr auto rowsChunkHead = chunkHeadOfKind<false>;
constexpr auto rowsLoop = loopOfKind<false>;

// The plain loop of the fixed coefficients (finite input, n >= 1) of two stages in one pass of
// their cascades: what fixedLoop does on each. A stage with the level ratio as output (kind 1)
// keeps the envelope before each sample and takes the ratios in a block pass after.
// The running values and fixed coefficients of a stage for its cascade.
void loadFixed(const BrakkAtkState* s, double y[4], double c[4]) {
    const double f[4] = {s->table1[127], s->table2[127], s->table2[127], s->table3[127]};
    const double v[4] = {s->smoother1, s->smoother2, s->smoother3, s->envelope};
    std::memcpy(c, f, sizeof(f));
    std::memcpy(y, v, sizeof(v));
}

// After a stage's cascade over n samples (n >= 1): a stage with the level ratio as output (kind 1)
// takes the ratios from the envelopes before each sample (env[0..n)) in a block pass; the others
// keep the ratio of the last sample only. The running values go back to the record.
void finishFixed(int kind, BrakkAtkState* s, double* o, const double* x, int32_t n, const double y[4],
                 const double* env, double before, const ZOFRABrakkBlocks& blocks) {
    if (kind == 1) {
        blocks.levelRatios(o, x, env, n);
        s->ratio = o[n - 1];
    } else {
        s->ratio = levelRatio(x[n - 1], before);
    }
    s->smoother1 = y[0];
    s->smoother2 = y[1];
    s->smoother3 = y[2];
    s->envelope = y[3];
}

// (The envelopes before each sample are kept on the stack only where a stage gives the level
// ratio, in a frame of its own.)
template <bool Ratios>
__attribute__((noinline)) void fixedLoopPairOf(const int kind[2], BrakkAtkState* const s[2],
                                               double* const o[2], const double* const x[2], int32_t n,
                                               const ZOFRABrakkBlocks& blocks) {
    double y[2][4], c[2][4], env[2][Ratios ? kChunk + 1 : 1];
    double* target[2];
    for (int k = 0; k < 2; ++k) {
        loadFixed(s[k], y[k], c[k]);
        env[k][0] = s[k]->envelope;
        target[k] = Ratios && kind[k] == 1 ? env[k] + 1 : o[k];
    }
    double before[2];
    blocks.attackCascadePair(y[0], c[0], x[0], target[0], kind[0] == 2 ? 2 : 0, y[1], c[1], x[1], target[1],
                             kind[1] == 2 ? 2 : 0, n, before);
    for (int k = 0; k < 2; ++k)
        finishFixed(kind[k], s[k], o[k], x[k], n, y[k], env[k], before[k], blocks);
}

void fixedLoopPair(const int kind[2], BrakkAtkState* const s[2], double* const o[2], const double* const x[2],
                   int32_t n, const ZOFRABrakkBlocks& blocks) {
    if (kind[0] == 1 || kind[1] == 1)
        fixedLoopPairOf<true>(kind, s, o, x, n, blocks);
    else
        fixedLoopPairOf<false>(kind, s, o, x, n, blocks);
}

// The rest of a chunk of m samples of two fixed-coefficient stages after their checks (each went
// on from done[k]): side by side where both go on from the same sample, else each alone.
void fixedRest(const int kind[2], BrakkAtkState* const s[2], double* const o[2], const double* const x[2],
               const int32_t done[2], int32_t m, const ZOFRABrakkBlocks& blocks) {
    if (done[0] == done[1] && done[0] < m) {
        double* rest[2] = {o[0] + done[0], o[1] + done[0]};
        const double* restIn[2] = {x[0] + done[0], x[1] + done[0]};
        fixedLoopPair(kind, s, rest, restIn, m - done[0], blocks);
        return;
    }
    for (int k = 0; k < 2; ++k)
        if (done[k] < m) fixedLoop(kind[k], s[k], o[k] + done[k], x[k] + done[k], m - done[k], blocks);
}

// `Making`: the record has rows still to make, and each sample's row is looked at first.
template <bool FixedIndex, bool Making = false>
void attackLoopOf(int outputKind, BrakkAtkState* s, double* out, const double* in, int32_t n) {
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    if (outputKind == 0)
        attackChunks<0, FixedIndex, Making>(s, out, in, n, blocks);
    else if (outputKind == 1)
        attackChunks<1, FixedIndex, Making>(s, out, in, n, blocks);
    else
        attackChunks<2, FixedIndex, Making>(s, out, in, n, blocks);
}

} // namespace

namespace {

// 0: envelope, 1: ratio, 2: reciprocal of the envelope.
int attackOutputKind(const BrakkAtkState* s) {
    return s->inverse ? (s->ratioOutput ? 1 : 2) : (s->outputSelector == ZOFRA_ATK_OUTPUT_RATIO ? 1 : 0);
}

// At the start of every call of a stage: running values that are no longer finite start again
// from rest, and the call is counted.
inline __attribute__((always_inline)) void guardAttack(BrakkAtkState* s) {
    if (!allFinite(s->smoother1, s->smoother2, s->smoother3, s->envelope)) resetAttack(s);
    if (s->callsRun < (1u << 30)) s->callsRun++;
}

} // namespace

void ZOFRA_brakkatk(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<BrakkAtkState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);

    const int outputKind = attackOutputKind(s);
    guardAttack(s);
    if (s->attackMode == 0) {
        attackLoopOf<true>(outputKind, s, out, in, n);
        return;
    }
    if (!hasMissingRows(s)) {
        attackLoopOf<false>(outputKind, s, out, in, n);
        return;
    }
    const uint64_t missingBefore[2] = {s->rowsMissing[0], s->rowsMissing[1]};
    attackLoopOf<false, true>(outputKind, s, out, in, n);
    // As in the release stage: a call that read no missing row makes a few of those left.
    if (s->rowsMissing[0] == missingBefore[0] && s->rowsMissing[1] == missingBefore[1])
        makeSomeRows(s, kRowsEachCall, makeAttackRow);
}

void ZOFRA_brakkatkx2(ZOFRAKernelCall* call) {
    BrakkAtkState* s[2] = {ZOFRAArg<BrakkAtkState>(call, 1), ZOFRAArg<BrakkAtkState>(call, 4)};
    // Side by side only with the fixed coefficients, whose cascade is one recurrence per stage;
    // otherwise (or where one stage's output meets the other's arrays) each runs alone.
    if (!ZOFRAPairApart(call) || s[0]->attackMode != 0 || s[1]->attackMode != 0) {
        ZOFRARunPairInTurn(call, ZOFRA_brakkatk);
        return;
    }
    const int32_t n = call->sampleCount;
    double* out[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    const double* in[2] = {ZOFRAArg<const double>(call, 2), ZOFRAArg<const double>(call, 5)};
    const int kind[2] = {attackOutputKind(s[0]), attackOutputKind(s[1])};
    guardAttack(s[0]);
    guardAttack(s[1]);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    // Each chunk's checks run per stage as in a call of its own; where both go on with the plain
    // loop from the same sample, their cascades run side by side.
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        double* o[2] = {out[0] + start, out[1] + start};
        const double* x[2] = {in[0] + start, in[1] + start};
        const ChunkScan scan0 = scanChunk(x[0], m, blocks);
        const ChunkScan scan1 = x[1] == x[0] ? scan0 : scanChunk(x[1], m, blocks);
        const int32_t done[2] = {fixedChunkHead(kind[0], s[0], o[0], x[0], m, blocks, scan0),
                                 fixedChunkHead(kind[1], s[1], o[1], x[1], m, blocks, scan1)};
        fixedRest(kind, s, o, x, done, m, blocks);
    }
}

// --- Release --------------------------------------------------------------------------------

void ZOFRA_brakkrlsi(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkRlsState>(call, 0);
    releaseTables(s, call->constant);
    resetRelease(s);
}

bool ZOFRABrakkReleaseNewDrive(BrakkRlsState* s, double fs, double releaseTime, double drive,
                               uint8_t inverse) {
    // What releaseTables does for such an update: the tables, rows missing and index scale of the
    // record it replaces (here: itself), the calibration of the new drive unless it scales to the
    // old one, no set kept; brakkrlsu then copies the running values.
    if (s->callsRun > ZOFRA_BRAKK_AUTOMATED_CALLS || s->indexScale != 127.0 || s->tableRate != fs ||
        s->releaseTime != releaseTime || findRelease(releaseTime, drive, fs) != nullptr)
        return false;
    s->inverse = inverse;
    s->callsRun = 0;
    if (0.375 * drive == s->drive) return true;
    s->drive = drive;
    calibrateRelease(s);
    return true;
}

void ZOFRA_brakkrlsu(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkRlsState>(call, 0);
    const auto* prev = ZOFRAArg<const BrakkRlsState>(call, 1);
    releaseTables(s, call->constant, prev);
    copyRunningValues(s, prev);
}

void ZOFRA_brakkrlsc(ZOFRAKernelCall* call) {
    resetRelease(ZOFRAArg<BrakkRlsState>(call, 0));
}

namespace {

// A release stage while a call runs: its record, running values, tables and settings.
struct ReleaseCall {
    BrakkRlsState* s;
    double y[4];
    const double* tables[3];
    double scale, k;
    bool inverse;

    explicit ReleaseCall(BrakkRlsState* state)
        : s(state), y{s->smoother1, s->smoother2, s->smoother3, s->envelope}, tables{s->table1, s->table2,
                                                                                     s->table3},
          scale(s->indexScale), k(s->inverse != 0 ? s->inverseScale : s->normalScale),
          inverse(s->inverse != 0) {
        if (s->callsRun < (1u << 30)) s->callsRun++;
    }
    // Whether a sample of target d leaves the running values as they are, bit for bit: the rule
    // of the cascade's loops (the target taken at once where it is at or below the envelope, at
    // or above it in the inverse form, else the smoothers' steps with the row of the ratio of
    // envelope and target) with the steps taken side by side (see smoothersAtRest). Only for a
    // record whose rows are all made (a missing row is made by the loop that reads it).
    bool atRest(double d) const {
        const double env = y[3];
        if (inverse ? d >= env : env >= d)
            return sameBits(y[0], d) && sameBits(y[1], d) && sameBits(y[2], d) && sameBits(env, d);
        const double t = inverse ? scale * d / env : scale * env / d;
        const int32_t row = brakkTableIndex(t + 0.5);
        if (hasMissingRows(s)) return false;
        const double c[4] = {tables[0][row], tables[1][row], tables[1][row], tables[2][row]};
        return smoothersAtRest(y, c, d);
    }
    // A chunk of m samples from `in` with one target (silence, or one level repeated): when the
    // first sample leaves the running values as they were, every further sample gives the same
    // output. Returns -1 where the chunk is not of one target (it takes the loop of every other
    // chunk), m where it is done, or 1: the cascade goes on from sample 1 over the targets it
    // leaves in target[1..m).
    int32_t oneTargetHead(double* target, const double* in, double* o, int32_t m,
                          const ZOFRABrakkBlocks& blocks) {
        if (!(m > 1 && (blocks.releaseAtFloor(in, m, s->drive) || blocks.allSame(in, m)))) return -1;
        target[0] = ZOFRABrakkPasses<ZOFRAVecSse2>::releaseTarget(in[0], s->drive, k, inverse);
        if (atRest(target[0])) {
            blocks.fill(o, m, y[3]);
            return m;
        }
        double before[4];
        std::memcpy(before, y, sizeof(y));
        blocks.releaseCascade(y, tables, target, o, 1, scale, inverse);
        if (std::memcmp(before, y, sizeof(y)) == 0) {
            blocks.fill(o + 1, m - 1, o[0]);
            return m;
        }
        blocks.fill(target + 1, m - 1, target[0]);
        return 1;
    }
    // The same, with the cascade over the chunk's one target run here. Returns whether the chunk
    // is done.
    bool oneTarget(double* target, const double* in, double* o, int32_t m, const ZOFRABrakkBlocks& blocks) {
        const int32_t from = oneTargetHead(target, in, o, m, blocks);
        if (from < 0) return false;
        if (from < m) blocks.releaseCascade(y, tables, target + from, o + from, m - from, scale, inverse);
        return true;
    }
    void chunk(double* target, const double* in, double* o, int32_t m, const ZOFRABrakkBlocks& blocks) {
        blocks.releaseChunk(y, tables, in, target, o, m, scale, s->drive, k, inverse);
    }
    void store() {
        s->smoother1 = y[0];
        s->smoother2 = y[1];
        s->smoother3 = y[2];
        s->envelope = y[3];
    }
};

} // namespace

void ZOFRA_brakkrls(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<BrakkRlsState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    // The target gain of each sample depends only on the input: computed a chunk at a time first.
    // The detector level times the drive is limited to [0.005, largest double] there, so that
    // ln(1 + a) stays above zero and a non-finite input cannot poison the running values.
    double target[kChunk];
    const bool making = hasMissingRows(s);
    ReleaseCall r(s);
    const uint64_t missingBefore[2] = {s->rowsMissing[0], s->rowsMissing[1]};
    const ZOFRABrakkRowsToMake rows{s->rowsMissing, s, makeReleaseRowOf};
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        double* o = out + start;
        if (making) {
            // Rows still missing: the targets first, then the cascade that makes the rows it reads.
            blocks.releaseTargets(target, in + start, m, s->drive, r.k, r.inverse);
            blocks.releaseCascadeMaking(r.y, r.tables, target, o, m, r.scale, r.inverse, &rows);
            continue;
        }
        if (!r.oneTarget(target, in + start, o, m, blocks)) r.chunk(target, in + start, o, m, blocks);
    }
    r.store();
    // A call that read no missing row (the release time has stopped changing and the level has
    // settled) makes a few of the rows left, so that the record becomes whole again.
    if (making && s->rowsMissing[0] == missingBefore[0] && s->rowsMissing[1] == missingBefore[1])
        ZOFRABrakkMakeReleaseRows(s, kRowsEachCall);
}

void ZOFRA_brakkrlsx2(ZOFRAKernelCall* call) {
    BrakkRlsState* s[2] = {ZOFRAArg<BrakkRlsState>(call, 1), ZOFRAArg<BrakkRlsState>(call, 4)};
    // Side by side where both records are whole and of one polarity; otherwise (or where one
    // stage's output meets the other's arrays) each runs alone.
    if (!ZOFRAPairApart(call) || hasMissingRows(s[0]) || hasMissingRows(s[1]) ||
        (s[0]->inverse != 0) != (s[1]->inverse != 0)) {
        ZOFRARunPairInTurn(call, ZOFRA_brakkrls);
        return;
    }
    const int32_t n = call->sampleCount;
    double* out[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    const double* in[2] = {ZOFRAArg<const double>(call, 2), ZOFRAArg<const double>(call, 5)};
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    ReleaseCall r[2] = {ReleaseCall(s[0]), ReleaseCall(s[1])};
    double target[2][kChunk];
    // Each chunk's shortcut runs per stage as in a call of its own; the cascades left (over the
    // chunk's targets, or over its one target from sample 1 on) run side by side from the later
    // start, the other stage's first sample alone before.
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        int32_t from[2];
        for (int32_t c = 0; c < 2; ++c) {
            from[c] = r[c].oneTargetHead(target[c], in[c] + start, out[c] + start, m, blocks);
            if (from[c] < 0) {
                blocks.releaseTargets(target[c], in[c] + start, m, s[c]->drive, r[c].k, r[c].inverse);
                from[c] = 0;
            }
        }
        if (from[0] == m || from[1] == m) {
            for (int32_t c = 0; c < 2; ++c)
                if (from[c] < m)
                    blocks.releaseCascade(r[c].y, r[c].tables, target[c] + from[c], out[c] + start + from[c],
                                          m - from[c], r[c].scale, r[c].inverse);
            continue;
        }
        const int32_t f = std::max(from[0], from[1]);
        for (int32_t c = 0; c < 2; ++c)
            if (from[c] < f)
                blocks.releaseCascade(r[c].y, r[c].tables, target[c] + from[c], out[c] + start + from[c],
                                      f - from[c], r[c].scale, r[c].inverse);
        const ZOFRABrakkReleaseLane lanes[2] = {{r[0].y, r[0].tables, in[0] + start + f, target[0] + f,
                                                 out[0] + start + f, r[0].scale, s[0]->drive, r[0].k},
                                                {r[1].y, r[1].tables, in[1] + start + f, target[1] + f,
                                                 out[1] + start + f, r[1].scale, s[1]->drive, r[1].k}};
        blocks.releaseCascadePair(lanes, m - f, r[0].inverse ? 1 : 0);
    }
    r[0].store();
    r[1].store();
}

// --- Transient ------------------------------------------------------------------------------

void ZOFRA_brakktri(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkTRState>(call, 0);
    const double w0 = kTwoPi / call->constant;
    s->slowCoef = ZOFRAOnePoleCoef(s->frequency * w0);
    s->attackCoef = ZOFRAOnePoleCoef(w0 / s->attackTime);
    s->releaseCoef = ZOFRAOnePoleCoef(w0 / s->releaseTime);
    s->slow = 1.0;
    s->fast = 1.0;
}

void ZOFRA_brakktrc(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkTRState>(call, 0);
    s->slow = 1.0;
    s->fast = 1.0;
}

namespace {

// The transient measure: a slow and a fast follower of the input, the fast one with separate
// attack and release coefficients (attack when the input is at or above it, or at or below it in
// the inverse form); the output is their ratio (at most 1) to the sixth, or in the inverse form to
// the fourth, power. The followers' values go to two arrays; the ratio and its power are a block
// pass after them. A chunk with a non-finite sample (which holds at the slow follower's value)
// runs here instead of in the block pass.
template <bool Inverse>
void guardedFollowers(double* slowAt, double* fastAt, double st[2], const double coef[3], const double* in,
                      int32_t n) {
    double slow = st[0], fast = st[1];
    for (int32_t i = 0; i < n; ++i) {
        const double x = ZOFRAFiniteOr(in[i], slow);
        slow = brakkSmooth(slow, x, coef[0]);
        fast = brakkSmooth(fast, x, (Inverse ? x <= fast : x >= fast) ? coef[1] : coef[2]);
        slowAt[i] = slow;
        fastAt[i] = fast;
    }
    st[0] = slow;
    st[1] = fast;
}

// One transient stage while a call runs: its record, followers' values and the chunk's values of
// the fast follower. The slow follower's values of a chunk go to the chunk's output, which the
// powers then replace sample by sample (so the stack holds one array, not two).
template <bool Inverse> struct TransientRun {
    BrakkTRState* s;
    double st[2];
    double coef[3];
    double fastAt[kChunk];

    explicit TransientRun(BrakkTRState* state) : s(state) {
        if (!std::isfinite(s->slow) || !std::isfinite(s->fast)) s->slow = s->fast = 1.0;
        st[0] = s->slow;
        st[1] = s->fast;
        coef[0] = s->slowCoef;
        coef[1] = s->attackCoef;
        coef[2] = s->releaseCoef;
    }
    // The start of a chunk of m samples (`scan`: what scanChunk found of it): one finite value
    // repeated (silence reaches here as a settled release gain) ends the chunk when the first
    // sample leaves both followers as they were, since every further sample then gives the same
    // output. Returns where the followers go on (m: the chunk is done).
    int32_t head(double* out, const double* in, int32_t m, const ZOFRABrakkBlocks& blocks, ChunkScan scan) {
        if (!(scan.same && scan.finite)) return 0;
        // Both followers' steps from the values before the sample (they do not read each other):
        // where neither moves, the output is their ratio's power as the block pass takes it.
        const double x = in[0], slow = st[0], fast = st[1];
        if (sameBits(brakkSmooth(slow, x, coef[0]), slow) &&
            sameBits(brakkSmooth(fast, x, (Inverse ? x <= fast : x >= fast) ? coef[1] : coef[2]), fast)) {
            const double r = fast > slow ? slow / fast : fast / slow, r2 = r * r;
            blocks.fill(out, m, Inverse ? r2 * r2 : (r2 * r2) * r2);
            return m;
        }
        const double before[2] = {st[0], st[1]};
        blocks.transientFollowers(out, fastAt, st, coef, in, 1, Inverse ? 1 : 0);
        if (std::memcmp(before, st, sizeof(before)) == 0) {
            blocks.transientPowers(out, out, fastAt, 1, Inverse ? 0 : 1);
            blocks.fill(out + 1, m - 1, out[0]);
            return m;
        }
        return 1;
    }
    // The followers from sample `done` of the chunk on (each sample's input is read before its
    // output is written, so the output may be the input); `finite`: every sample of the chunk is.
    void follow(double* out, const double* in, int32_t done, int32_t m, const ZOFRABrakkBlocks& blocks,
                bool finite) {
        if (finite)
            blocks.transientFollowers(out + done, fastAt + done, st, coef, in + done, m - done,
                                      Inverse ? 1 : 0);
        else
            guardedFollowers<Inverse>(out + done, fastAt + done, st, coef, in + done, m - done);
    }
    // The chunk's output from the followers' values.
    void powers(double* out, int32_t m, const ZOFRABrakkBlocks& blocks) {
        blocks.transientPowers(out, out, fastAt, m, Inverse ? 0 : 1);
    }
    // The rest of a chunk after head: the followers from sample `done` on, then the output.
    void rest(double* out, const double* in, int32_t done, int32_t m, const ZOFRABrakkBlocks& blocks,
              ChunkScan scan) {
        follow(out, in, done, m, blocks, scan.finite);
        powers(out, m, blocks);
    }
    void finish() {
        s->slow = st[0];
        s->fast = st[1];
    }
};

template <bool Inverse> void transient(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    const double* in = ZOFRAArg<const double>(call, 2);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    TransientRun<Inverse> r(ZOFRAArg<BrakkTRState>(call, 1));
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        const ChunkScan scan = scanChunk(in + start, m, blocks);
        const int32_t done = r.head(out + start, in + start, m, blocks, scan);
        if (done < m) r.rest(out + start, in + start, done, m, blocks, scan);
    }
    r.finish();
}

} // namespace

void ZOFRA_brakktr(ZOFRAKernelCall* call) {
    transient<false>(call);
}

void ZOFRA_brakktr2(ZOFRAKernelCall* call) {
    transient<true>(call);
}

namespace {

// The samples [d, m) of a chunk of two fixed-coefficient attack stages and a transient stage in
// one loop, then each stage's output. `Ratios`: a stage gives the level ratio (kind 1) and needs
// the envelopes before each sample (in `env`).
template <bool Inverse, bool Ratios>
__attribute__((always_inline)) inline void
attackTransientChunkOn(double (*env)[Ratios ? kChunk + 1 : 1], const int kind[2], BrakkAtkState* const s[2],
                       double* const o[2], const double* x, int32_t d, int32_t m, TransientRun<Inverse>& t,
                       double* outT, const ZOFRABrakkBlocks& blocks) {
    double y[2][4], c[2][4];
    double* target[2];
    for (int k = 0; k < 2; ++k) {
        loadFixed(s[k], y[k], c[k]);
        env[k][0] = s[k]->envelope;
        target[k] = Ratios && kind[k] == 1 ? env[k] + 1 : o[k] + d;
    }
    double before[2];
    blocks.attackTransientPair(y[0], c[0], target[0], kind[0] == 2 ? 2 : 0, y[1], c[1], target[1],
                               kind[1] == 2 ? 2 : 0, x + d, m - d, before, outT + d, t.fastAt + d, t.st,
                               t.coef, Inverse ? 1 : 0);
    for (int k = 0; k < 2; ++k)
        finishFixed(kind[k], s[k], o[k] + d, x + d, m - d, y[k], env[k], before[k], blocks);
    t.powers(outT, m, blocks);
}

// attackTransientChunkOn with the envelopes on the stack (in a frame of its own, so that the
// common case does not reach that deep), or on `scratch` (a plan's, see CZOFRAContext.h).
template <bool Inverse, bool Ratios>
__attribute__((noinline)) void attackTransientChunk(const int kind[2], BrakkAtkState* const s[2],
                                                    double* const o[2], const double* x, int32_t d, int32_t m,
                                                    TransientRun<Inverse>& t, double* outT,
                                                    const ZOFRABrakkBlocks& blocks) {
    double env[2][Ratios ? kChunk + 1 : 1];
    attackTransientChunkOn<Inverse, Ratios>(env, kind, s, o, x, d, m, t, outT, blocks);
}
template <bool Inverse>
__attribute__((noinline)) void
attackTransientChunkOnScratch(double* scratch, const int kind[2], BrakkAtkState* const s[2],
                              double* const o[2], const double* x, int32_t d, int32_t m,
                              TransientRun<Inverse>& t, double* outT, const ZOFRABrakkBlocks& blocks) {
    static_assert(2 * (kChunk + 1) <= ZOFRA_JOINED_SCRATCH_DOUBLES, "the envelopes fit the scratch");
    attackTransientChunkOn<Inverse, true>(reinterpret_cast<double(*)[kChunk + 1]>(scratch), kind, s, o, x, d,
                                          m, t, outT, blocks);
}

// The samples [d, m) of a chunk of an attack stage whose row follows the level ratio (stage
// `rows`), a fixed-coefficient one (the other) and a transient stage in one loop, then each
// stage's output. `Ratios`: the fixed stage gives the level ratio (kind 1) and needs the envelopes
// before each sample, kept on the stack only then.
template <bool Inverse, bool Ratios>
__attribute__((noinline)) void rowsTransientChunk(const int kind[2], int rows, BrakkAtkState* const s[2],
                                                  double* const o[2], const double* x, int32_t d, int32_t m,
                                                  TransientRun<Inverse>& t, double* outT,
                                                  const ZOFRABrakkBlocks& blocks) {
    const int fixed = 1 - rows;
    BrakkAtkState* sr = s[rows];
    BrakkAtkState* sf = s[fixed];
    double ya[5] = {sr->smoother1, sr->smoother2, sr->smoother3, sr->envelope, sr->ratio};
    const double* const tables[3] = {sr->table1, sr->table2, sr->table3};
    double yb[4], cb[4], env[Ratios ? kChunk + 1 : 1];
    loadFixed(sf, yb, cb);
    env[0] = sf->envelope;
    double* target = Ratios ? env + 1 : o[fixed] + d;
    const double before = blocks.attackRowsTransient(ya, tables, o[rows] + d, kind[rows], yb, cb, target,
                                                     kind[fixed] == 2 ? 2 : 0, x + d, m - d, outT + d,
                                                     t.fastAt + d, t.st, t.coef, Inverse ? 1 : 0);
    sr->smoother1 = ya[0];
    sr->smoother2 = ya[1];
    sr->smoother3 = ya[2];
    sr->envelope = ya[3];
    sr->ratio = ya[4];
    finishFixed(kind[fixed], sf, o[fixed] + d, x + d, m - d, yb, env, before, blocks);
    t.powers(outT, m, blocks);
}

// An attack stage whose row follows the level ratio (every row made), a fixed-coefficient one and
// a transient stage over one input (the arrays apart): in one loop where all three go on from the
// same sample of a chunk with finite input, otherwise each part as in a call of its own.
template <bool Inverse>
void rowsTransient(ZOFRAKernelCall* call, int rows, BrakkAtkState* const s[2], double* const out[2],
                   const double* in, double* outT, BrakkTRState* sT) {
    const int32_t n = call->sampleCount;
    const int fixed = 1 - rows;
    const int kind[2] = {attackOutputKind(s[0]), attackOutputKind(s[1])};
    guardAttack(s[0]);
    guardAttack(s[1]);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    TransientRun<Inverse> t(sT);
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        double* o[2] = {out[0] + start, out[1] + start};
        const double* x = in + start;
        const ChunkScan scan = scanChunk(x, m, blocks);
        const int32_t doneR = rowsChunkHead(kind[rows], s[rows], o[rows], x, m, blocks, scan);
        const int32_t doneF = fixedChunkHead(kind[fixed], s[fixed], o[fixed], x, m, blocks, scan);
        const int32_t doneT = t.head(outT + start, x, m, blocks, scan);
        // (An attack stage's check ends a chunk with a non-finite sample, so d < m means finite.)
        if (doneR == doneF && doneT == doneR && doneR < m) {
            if (kind[fixed] == 1)
                rowsTransientChunk<Inverse, true>(kind, rows, s, o, x, doneR, m, t, outT + start, blocks);
            else
                rowsTransientChunk<Inverse, false>(kind, rows, s, o, x, doneR, m, t, outT + start, blocks);
            continue;
        }
        if (doneR < m) rowsLoop(kind[rows], s[rows], o[rows] + doneR, x + doneR, m - doneR, blocks);
        if (doneF < m) fixedLoop(kind[fixed], s[fixed], o[fixed] + doneF, x + doneF, m - doneF, blocks);
        if (doneT < m) t.rest(outT + start, x, doneT, m, blocks, scan);
    }
    t.finish();
}

// Whether the records and arrays of an attack-and-transient call are apart: no two stages share a
// record, and no stage's output meets the input or another stage's output.
inline __attribute__((always_inline)) bool attackTransientApart(const ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    const double* out[3] = {ZOFRAArg<const double>(call, 0), ZOFRAArg<const double>(call, 3),
                            ZOFRAArg<const double>(call, 5)};
    const double* in = ZOFRAArg<const double>(call, 2);
    const void* records[3] = {call->argData[1], call->argData[4], call->argData[6]};
    return records[0] != records[1] && records[0] != records[2] && records[1] != records[2] &&
           !ZOFRARangesOverlap(out[0], in, n) && !ZOFRARangesOverlap(out[1], in, n) &&
           !ZOFRARangesOverlap(out[2], in, n) && !ZOFRARangesOverlap(out[0], out[1], n) &&
           !ZOFRARangesOverlap(out[0], out[2], n) && !ZOFRARangesOverlap(out[1], out[2], n);
}

// The call of two fixed-coefficient attack stages and a transient stage as it runs, chunk by chunk
// (attackTransient): its arrays, records, output kinds and transient stage.
template <bool Inverse> struct AttackTransientRun {
    double* out[2];
    BrakkAtkState* s[2];
    const double* in;
    double* outT;
    int kind[2];
    TransientRun<Inverse> t;
    // What head found of the chunk's input.
    ChunkScan scan{};

    __attribute__((always_inline)) explicit AttackTransientRun(ZOFRAKernelCall* call)
        : out{ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)}, s{ZOFRAArg<BrakkAtkState>(call, 1),
                                                                       ZOFRAArg<BrakkAtkState>(call, 4)},
          in(ZOFRAArg<const double>(call, 2)),
          outT(ZOFRAArg<double>(call, 5)), kind{attackOutputKind(s[0]), attackOutputKind(s[1])},
          t(guarded(s, call)) {}
    // The attack stages' guards at the start of the call, then the transient stage's record.
    static BrakkTRState* guarded(BrakkAtkState* const s[2], ZOFRAKernelCall* call) {
        guardAttack(s[0]);
        guardAttack(s[1]);
        return ZOFRAArg<BrakkTRState>(call, 6);
    }
    // The checks of the chunk of m samples from `start`, each stage's as in a call of its own
    // (done[0..1]: the attack stages, done[2]: the transient), from one scan of their input.
    // Returns the sample from which all three go on together with finite input, or m where they
    // do not.
    __attribute__((always_inline)) int32_t head(int32_t start, int32_t m, int32_t done[3],
                                                const ZOFRABrakkBlocks& blocks) {
        const double* x = in + start;
        scan = scanChunk(x, m, blocks);
        done[0] = fixedChunkHead(kind[0], s[0], out[0] + start, x, m, blocks, scan);
        done[1] = fixedChunkHead(kind[1], s[1], out[1] + start, x, m, blocks, scan);
        done[2] = t.head(outT + start, x, m, blocks, scan);
        // (An attack stage's check ends a chunk with a non-finite sample, so d < m means finite.)
        return done[1] == done[0] && done[2] == done[0] ? done[0] : m;
    }
    // The rest of a chunk whose stages do not go on together: each part as in a call of its own
    // (the attack stages still side by side where they can).
    __attribute__((always_inline)) void rest(int32_t start, int32_t m, const int32_t done[3],
                                             const ZOFRABrakkBlocks& blocks) {
        double* o[2] = {out[0] + start, out[1] + start};
        const double* x = in + start;
        const double* both[2] = {x, x};
        fixedRest(kind, s, o, both, done, m, blocks);
        if (done[2] < m) t.rest(outT + start, x, done[2], m, blocks, scan);
    }
    // The samples [d, m) of the chunk from `start` in one loop of all three (the envelopes of a
    // stage that gives the level ratio on `scratch`, or on the stack where it is null).
    __attribute__((always_inline)) void together(int32_t start, int32_t d, int32_t m,
                                                 const ZOFRABrakkBlocks& blocks, double* scratch = nullptr) {
        double* o[2] = {out[0] + start, out[1] + start};
        if ((kind[0] == 1 || kind[1] == 1) && scratch != nullptr)
            attackTransientChunkOnScratch<Inverse>(scratch, kind, s, o, in + start, d, m, t, outT + start,
                                                   blocks);
        else if (kind[0] == 1 || kind[1] == 1)
            attackTransientChunk<Inverse, true>(kind, s, o, in + start, d, m, t, outT + start, blocks);
        else
            attackTransientChunk<Inverse, false>(kind, s, o, in + start, d, m, t, outT + start, blocks);
    }
};

// Two fixed-coefficient attack stages and a transient stage over one input, in one loop where
// all three go on from the same sample of a chunk with finite input; otherwise each part runs as
// in calls of its own (the attack stages still side by side where they can).
template <bool Inverse> void attackTransient(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    BrakkAtkState* s[2] = {ZOFRAArg<BrakkAtkState>(call, 1), ZOFRAArg<BrakkAtkState>(call, 4)};
    const double* in = ZOFRAArg<const double>(call, 2);
    double* outT = ZOFRAArg<double>(call, 5);
    auto* sT = ZOFRAArg<BrakkTRState>(call, 6);
    const bool apart = attackTransientApart(call);
    // One stage whose row follows the level ratio beside a fixed-coefficient one (the attack
    // types 2 and 3 with the ratio stage): the three in one loop as well.
    const bool rows0 = s[0]->attackMode != 0, rows1 = s[1]->attackMode != 0;
    if (apart && rows0 != rows1 && !hasMissingRows(s[rows0 ? 0 : 1])) {
        rowsTransient<Inverse>(call, rows0 ? 0 : 1, s, out, in, outT, sT);
        return;
    }
    if (!apart || s[0]->attackMode != 0 || s[1]->attackMode != 0) {
        // As three calls would run (the attack stages' pair kernel runs them one after the other
        // where it must).
        ZOFRAKernelCall part = *call;
        part.argData[5] = call->argData[2];
        ZOFRA_brakkatkx2(&part);
        part.argData[0] = call->argData[5];
        part.argData[1] = call->argData[6];
        part.argData[2] = call->argData[2];
        transient<Inverse>(&part);
        return;
    }
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    AttackTransientRun<Inverse> r(call);
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        int32_t done[3];
        const int32_t d = r.head(start, m, done, blocks);
        if (d < m)
            r.together(start, d, m, blocks);
        else
            r.rest(start, m, done, blocks);
    }
    r.t.finish();
}

// The samples [d, m) of the chunks from `start` of two calls of attackTransient (two channel
// groups) in one loop of all six recurrences, then each stage's output, as each call's
// attackTransientChunk gives them. The envelopes before each sample go to `scratch`, not the stack.
template <bool Inverse>
__attribute__((noinline)) void attackTransientGroupsChunk(AttackTransientRun<Inverse>* const r[2],
                                                          int32_t start, int32_t d, int32_t m,
                                                          const ZOFRABrakkBlocks& blocks, double* scratch) {
    static_assert(2 * 2 * (kChunk + 1) <= ZOFRA_JOINED_SCRATCH_DOUBLES, "the envelopes fit the scratch");
    double(*const env)[2][kChunk + 1] = reinterpret_cast<double(*)[2][kChunk + 1]>(scratch);
    double y[2][2][4], c[2][2][4], before[2][2];
    ZOFRABrakkAttackGroup groups[2];
    for (int g = 0; g < 2; ++g) {
        AttackTransientRun<Inverse>& q = *r[g];
        double* target[2];
        for (int k = 0; k < 2; ++k) {
            loadFixed(q.s[k], y[g][k], c[g][k]);
            env[g][k][0] = q.s[k]->envelope;
            target[k] = q.kind[k] == 1 ? env[g][k] + 1 : q.out[k] + start + d;
        }
        groups[g] = {y[g][0],          c[g][0],   target[0],          q.kind[0] == 2 ? 2 : 0,
                     y[g][1],          c[g][1],   target[1],          q.kind[1] == 2 ? 2 : 0,
                     q.in + start + d, before[g], q.outT + start + d, q.t.fastAt + d,
                     q.t.st,           q.t.coef};
    }
    blocks.attackTransientGroups(groups, m - d, Inverse ? 1 : 0);
    for (int g = 0; g < 2; ++g) {
        AttackTransientRun<Inverse>& q = *r[g];
        const double* x = q.in + start;
        for (int k = 0; k < 2; ++k)
            finishFixed(q.kind[k], q.s[k], q.out[k] + start + d, x + d, m - d, y[g][k], env[g][k],
                        before[g][k], blocks);
        q.t.powers(q.outT + start, m, blocks);
    }
}

// Whether `a` bytes at p and `b` bytes at q share memory.
bool bytesMeet(const void* p, size_t a, const void* q, size_t b) {
    const auto x = reinterpret_cast<uintptr_t>(p), y = reinterpret_cast<uintptr_t>(q);
    return a > 0 && b > 0 && x < y + b && y < x + a;
}

// Whether two attack-and-transient calls touch apart memory: nothing that one writes (every
// argument but the input) meets anything of the other; and, for the joined loops, whether both
// are of one sample count and each call's records and arrays are apart (attackTransientApart),
// which the plan thus asks once instead of every call.
bool attackTransientCallsApart(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second) {
    if (first->sampleCount != second->sampleCount || !attackTransientApart(first) ||
        !attackTransientApart(second))
        return false;
    auto bytes = [](const ZOFRAKernelCall* call, int a) {
        if (a == 1 || a == 4) return sizeof(BrakkAtkState);
        if (a == 6) return sizeof(BrakkTRState);
        return size_t(call->sampleCount > 0 ? call->sampleCount : 0) * sizeof(double);
    };
    for (int a = 0; a < 7; ++a)
        for (int b = 0; b < 7; ++b)
            if (!(a == 2 && b == 2) &&
                bytesMeet(first->argData[a], bytes(first, a), second->argData[b], bytes(second, b)))
                return false;
    return true;
}

// Two calls of attackTransient that attackTransientCallsApart passed (the stages of two channel
// groups, one after the other in a plan): where both run their fixed-coefficient loops, the chunks
// that both take the loop of all three from the same sample run the two groups in one loop; every
// value is the one the two calls give in turn.
template <bool Inverse> void attackTransientCalls(ZOFRAKernelCall* first, ZOFRAKernelCall* second) {
    auto fixed = [](const ZOFRAKernelCall* call) {
        return ZOFRAArg<const BrakkAtkState>(call, 1)->attackMode == 0 &&
               ZOFRAArg<const BrakkAtkState>(call, 4)->attackMode == 0;
    };
    const int32_t n = first->sampleCount;
    if (!fixed(first) || !fixed(second)) {
        attackTransient<Inverse>(first);
        attackTransient<Inverse>(second);
        return;
    }
    double* const scratch = t_zofraJoinedScratch;
    if (scratch == nullptr) return ZOFRARunOnStackScratch(attackTransientCalls<Inverse>, first, second);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    AttackTransientRun<Inverse> g(first), h(second);
    AttackTransientRun<Inverse>* const both[2] = {&g, &h};
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        int32_t doneG[3], doneH[3];
        const int32_t dg = g.head(start, m, doneG, blocks), dh = h.head(start, m, doneH, blocks);
        if (dg < m && dg == dh) {
            attackTransientGroupsChunk<Inverse>(both, start, dg, m, blocks, scratch);
            continue;
        }
        if (dg < m)
            g.together(start, dg, m, blocks, scratch);
        else
            g.rest(start, m, doneG, blocks);
        if (dh < m)
            h.together(start, dh, m, blocks, scratch);
        else
            h.rest(start, m, doneH, blocks);
    }
    g.t.finish();
    h.t.finish();
}

} // namespace

void ZOFRA_brakkatktr(ZOFRAKernelCall* call) {
    attackTransient<false>(call);
}

void ZOFRA_brakkatktr2(ZOFRAKernelCall* call) {
    attackTransient<true>(call);
}

// --- Envelope -------------------------------------------------------------------------------

namespace {

void clearEnvelope(BrakkEnvState* s) {
    s->hold = 0.0;
    s->y1 = 0.0;
    s->y2 = 0.0;
    s->y3 = 0.0;
    s->y4 = 0.0;
}

// Running values that are no longer finite start again from rest.
void guardEnvelope(BrakkEnvState* s) {
    if (!allFinite(s->hold, s->y1, s->y2, s->y3) || !std::isfinite(s->y4)) clearEnvelope(s);
}

} // namespace

void ZOFRA_brakkenvi(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<BrakkEnvState>(call, 0);
    const double w0 = kTwoPi / call->constant;
    s->smoothCoef = ZOFRAOnePoleCoef(s->frequency * w0);
    s->releaseCoef = ZOFRAOnePoleCoef(w0 / s->releaseTime);
    clearEnvelope(s);
}

void ZOFRA_brakkenvc(ZOFRAKernelCall* call) {
    clearEnvelope(ZOFRAArg<BrakkEnvState>(call, 0));
}

namespace {

// One envelope stage while a call runs: its record and running values.
struct EnvelopeRun {
    BrakkEnvState* s;
    double hold;
    double y[4];

    explicit EnvelopeRun(BrakkEnvState* state) : s(state) {
        guardEnvelope(s);
        hold = s->hold;
        y[0] = s->y1;
        y[1] = s->y2;
        y[2] = s->y3;
        y[3] = s->y4;
    }
    // A chunk of m samples whose input repeats one value, so that every level is `level`: when
    // the first sample leaves the hold and the smoothers as they were, every further sample gives
    // the same envelope. `levels(o, start, m)` writes the levels of samples [start, start + m).
    template <class Levels>
    __attribute__((always_inline)) void steadyChunk(double* o, int32_t start, int32_t m,
                                                    const ZOFRABrakkBlocks& blocks, Levels& levels,
                                                    double level) {
        // The peak hold's and the smoothers' steps from the values before the sample, side by
        // side (see smoothersAtRest): where none moves, every sample gives the envelope as it is.
        const double c = s->smoothCoef, v = level;
        const double held = v < hold ? hold + (v - hold) * s->releaseCoef : v;
        const double cs[4] = {c, c, c, c};
        if (sameBits(held, hold) && smoothersAtRest(y, cs, hold)) {
            blocks.fill(o, m, y[3]);
            return;
        }
        o[0] = level;
        const double before[5] = {hold, y[0], y[1], y[2], y[3]};
        blocks.envelopeCascade(y, &hold, s->smoothCoef, s->releaseCoef, o, 1);
        const double after[5] = {hold, y[0], y[1], y[2], y[3]};
        if (std::memcmp(before, after, sizeof(before)) == 0) {
            blocks.fill(o + 1, m - 1, o[0]);
            return;
        }
        levels(o + 1, start + 1, m - 1);
        blocks.envelopeCascade(y, &hold, s->smoothCoef, s->releaseCoef, o + 1, m - 1);
    }
    // Any other chunk: the levels, then the recurrence over them.
    template <class Levels>
    void chunk(double* o, int32_t start, int32_t m, const ZOFRABrakkBlocks& blocks, Levels& levels) {
        levels(o, start, m);
        blocks.envelopeCascade(y, &hold, s->smoothCoef, s->releaseCoef, o, m);
    }
    void finish() {
        s->hold = hold;
        s->y1 = y[0];
        s->y2 = y[1];
        s->y3 = y[2];
        s->y4 = y[3];
    }
};

// Runs the envelope recurrence over the levels the block pass `levels` writes into the output,
// a chunk at a time, and leaves the smoothed envelope there. `steady(start, m)` tells that the
// chunk's input repeats one value, so that every level is the same: level(start), the level of
// one sample as the block pass gives it.
template <class Levels, class Steady, class Level>
void envelopeChunks(BrakkEnvState* s, double* out, int32_t n, const ZOFRABrakkBlocks& blocks, Levels levels,
                    Steady steady, Level level) {
    EnvelopeRun r(s);
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        if (m > 1 && steady(start, m))
            r.steadyChunk(out + start, start, m, blocks, levels, level(start));
        else
            r.chunk(out + start, start, m, blocks, levels);
    }
    r.finish();
}

} // namespace

void ZOFRA_brakkenv(ZOFRAKernelCall* call) {
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<BrakkEnvState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    const double g = s->gain;
    // (1 - x)^2 g with a non-finite sample read as rest (x = 1).
    envelopeChunks(
        s, out, call->sampleCount, blocks,
        [&](double* o, int32_t start, int32_t m) { blocks.envelopeLevels(o, in + start, m, g); },
        [&](int32_t start, int32_t m) { return blocks.allSame(in + start, m) != 0; },
        [&](int32_t start) { return ZOFRABrakkPasses<ZOFRAVecSse2>::envelopeLevel(in[start], g); });
}

void ZOFRA_brakkenv2(ZOFRAKernelCall* call) {
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<BrakkEnvState>(call, 1);
    const double* in1 = ZOFRAArg<const double>(call, 2);
    const double* in2 = ZOFRAArg<const double>(call, 3);
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    const double g = s->gain;
    // (2 - x1 - x2^2) g with non-finite samples read as 1.
    envelopeChunks(
        s, out, call->sampleCount, blocks,
        [&](double* o, int32_t start, int32_t m) {
            blocks.envelopeLevels2(o, in1 + start, in2 + start, m, g);
        },
        [&](int32_t start, int32_t m) {
            return blocks.allSame(in1 + start, m) && blocks.allSame(in2 + start, m);
        },
        [&](int32_t start) {
            return ZOFRABrakkPasses<ZOFRAVecSse2>::envelopeLevel2(in1[start], in2[start], g);
        });
}

namespace {

// Whether one envelope stage's output meets the other's output or inputs (or they share a record):
// the stages of a brakkenvx2 call then run one after the other.
inline __attribute__((always_inline)) bool envelopePairMeets(const ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    const double* out[2] = {ZOFRAArg<const double>(call, 0), ZOFRAArg<const double>(call, 3)};
    const double* in = ZOFRAArg<const double>(call, 2);
    const double* in1 = ZOFRAArg<const double>(call, 5);
    const double* in2 = ZOFRAArg<const double>(call, 6);
    return call->argData[1] == call->argData[4] || ZOFRARangesOverlap(out[0], out[1], n) ||
           ZOFRARangesOverlap(out[0], in1, n) || ZOFRARangesOverlap(out[0], in2, n) ||
           ZOFRARangesOverlap(out[1], in, n);
}

// A brakkenvx2 call whose stages run side by side, as it runs chunk by chunk: the single-input
// stage (0) and the two-input stage (1).
struct EnvelopePairRun {
    double* out[2];
    BrakkEnvState* s[2];
    const double *in, *in1, *in2;
    EnvelopeRun r[2];

    __attribute__((always_inline)) explicit EnvelopePairRun(ZOFRAKernelCall* call)
        : out{ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)}, s{ZOFRAArg<BrakkEnvState>(call, 1),
                                                                       ZOFRAArg<BrakkEnvState>(call, 4)},
          in(ZOFRAArg<const double>(call, 2)), in1(ZOFRAArg<const double>(call, 5)),
          in2(ZOFRAArg<const double>(call, 6)), r{EnvelopeRun(s[0]), EnvelopeRun(s[1])} {}
    // The levels each form reads from its inputs: (1 - x)^2 g, and (2 - x1 - x2^2) g.
    void levelsA(double* o, int32_t start, int32_t m, const ZOFRABrakkBlocks& blocks) const {
        blocks.envelopeLevels(o, in + start, m, s[0]->gain);
    }
    void levelsB(double* o, int32_t start, int32_t m, const ZOFRABrakkBlocks& blocks) const {
        blocks.envelopeLevels2(o, in1 + start, in2 + start, m, s[1]->gain);
    }
    // The chunk of m samples from `start`: each stage whose input repeats one value as in a call
    // of its own (steadyChunk); the others get their levels and their lanes in lane[] (coef: their
    // {smoothCoef, releaseCoef}), to run after. Returns how many lanes it left.
    __attribute__((always_inline)) int32_t lanes(int32_t start, int32_t m, double coef[2][2],
                                                 ZOFRABrakkEnvelopeLane lane[2],
                                                 const ZOFRABrakkBlocks& blocks) {
        // (An input read by both stages is scanned once.)
        const bool steadyIn = m > 1 && blocks.allSame(in + start, m);
        auto steadyOf = [&](const double* x) {
            return x == in ? steadyIn : m > 1 && blocks.allSame(x + start, m);
        };
        const bool steady[2] = {steadyIn, steadyOf(in1) && steadyOf(in2)};
        auto a = [&](double* to, int32_t from, int32_t count) { levelsA(to, from, count, blocks); };
        auto b = [&](double* to, int32_t from, int32_t count) { levelsB(to, from, count, blocks); };
        int32_t left = 0;
        for (int k = 0; k < 2; ++k) {
            double* o = out[k] + start;
            if (steady[k]) {
                using Sse2 = ZOFRABrakkPasses<ZOFRAVecSse2>;
                if (k == 0)
                    r[0].steadyChunk(o, start, m, blocks, a, Sse2::envelopeLevel(in[start], s[0]->gain));
                else
                    r[1].steadyChunk(o, start, m, blocks, b,
                                     Sse2::envelopeLevel2(in1[start], in2[start], s[1]->gain));
                continue;
            }
            if (k == 0)
                levelsA(o, start, m, blocks);
            else
                levelsB(o, start, m, blocks);
            coef[left][0] = s[k]->smoothCoef;
            coef[left][1] = s[k]->releaseCoef;
            lane[left] = {r[k].y, &r[k].hold, coef[left], o};
            left++;
        }
        return left;
    }
    void finish() {
        r[0].finish();
        r[1].finish();
    }
};

// Three envelope lanes in the groups' loop of four (the AVX set, m >= 4): the fourth half of its
// vectors steps a copy of lane 2 over a copy of its levels, whose values are dropped, so that the
// three recurrences share one loop instead of a pair's loop and a lone one after it. Each lane's
// values are those its cascade gives alone (the halves do not meet).
__attribute__((noinline)) void envelopeThreeLanes(const ZOFRABrakkEnvelopeLane* lane, int32_t m,
                                                  const ZOFRABrakkBlocks& blocks) {
    double y[4], hold = *lane[2].hold, coef[2] = {lane[2].coef[0], lane[2].coef[1]}, io[kChunk];
    std::memcpy(y, lane[2].y, sizeof(y));
    std::memcpy(io, lane[2].io, sizeof(double) * size_t(m));
    const ZOFRABrakkEnvelopeLane four[4] = {lane[0], lane[1], lane[2], {y, &hold, coef, io}};
    blocks.envelopeCascadeGroups(four, m);
}

// The recurrences of the envelope stages left in a chunk (lane[0..count), count <= 4, each over m
// levels): three or four in the groups' loop, two side by side, one alone.
inline __attribute__((always_inline)) void runEnvelopeLanes(const ZOFRABrakkEnvelopeLane* lane, int32_t count,
                                                            int32_t m, const ZOFRABrakkBlocks& blocks) {
    if (count == 4) {
        blocks.envelopeCascadeGroups(lane, m);
        return;
    }
    if (count == 3 && m >= 4 && m <= kChunk && &blocks == &ZOFRABrakkBlocksOfLevel(5)) {
        envelopeThreeLanes(lane, m, blocks);
        return;
    }
    int32_t k = 0;
    for (; k + 2 <= count; k += 2)
        blocks.envelopeCascadePair(lane[k].y, lane[k].hold, lane[k].coef, lane[k].io, lane[k + 1].y,
                                   lane[k + 1].hold, lane[k + 1].coef, lane[k + 1].io, m);
    if (k < count)
        blocks.envelopeCascade(lane[k].y, lane[k].hold, lane[k].coef[0], lane[k].coef[1], lane[k].io, m);
}

} // namespace

void ZOFRA_brakkenvx2(ZOFRAKernelCall* call) {
    if (envelopePairMeets(call)) {
        // One stage's output is the other's input (or they share a record): one after the other.
        ZOFRAKernelCall one = *call;
        ZOFRA_brakkenv(&one);
        one.argData[0] = call->argData[3];
        one.argData[1] = call->argData[4];
        one.argData[2] = call->argData[5];
        one.argData[3] = call->argData[6];
        ZOFRA_brakkenv2(&one);
        return;
    }
    const int32_t n = call->sampleCount;
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    EnvelopePairRun r(call);
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        double coef[2][2];
        ZOFRABrakkEnvelopeLane lane[2];
        runEnvelopeLanes(lane, r.lanes(start, m, coef, lane, blocks), m, blocks);
    }
    r.finish();
}

namespace {

// Whether two brakkenvx2 calls touch apart memory: nothing that one writes (its outputs and
// records) meets anything of the other; and, for the joined loop, whether both are of one sample
// count and each runs its stages side by side (no stage's output meets the other's arrays), which
// the plan thus asks once instead of every call.
bool envelopeCallsApart(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second) {
    if (first->sampleCount != second->sampleCount || envelopePairMeets(first) || envelopePairMeets(second))
        return false;
    auto bytes = [](const ZOFRAKernelCall* call, int a) {
        if (a == 1 || a == 4) return sizeof(BrakkEnvState);
        return size_t(call->sampleCount > 0 ? call->sampleCount : 0) * sizeof(double);
    };
    auto written = [](int a) { return a == 0 || a == 1 || a == 3 || a == 4; };
    for (int a = 0; a < 7; ++a)
        for (int b = 0; b < 7; ++b)
            if ((written(a) || written(b)) &&
                bytesMeet(first->argData[a], bytes(first, a), second->argData[b], bytes(second, b)))
                return false;
    return true;
}

// Two brakkenvx2 calls that envelopeCallsApart passed (the envelope stages of two channel groups,
// one after the other in a plan, each running its stages side by side): the chunks where neither
// call's inputs repeat run the four recurrences in one loop; every value is the one the two calls
// give in turn.
void envelopeCalls(ZOFRAKernelCall* first, ZOFRAKernelCall* second) {
    const int32_t n = first->sampleCount;
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    EnvelopePairRun g(first), h(second);
    // The stages left in each chunk after the steady ones, of both groups, side by side.
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t m = std::min(kChunk, n - start);
        double coef[4][2];
        ZOFRABrakkEnvelopeLane lanes[4];
        const int32_t left = g.lanes(start, m, coef, lanes, blocks);
        runEnvelopeLanes(lanes, left + h.lanes(start, m, coef + left, lanes + left, blocks), m, blocks);
    }
    g.finish();
    h.finish();
}

} // namespace

extern const ZOFRACallsTogether kZOFRAAttackTransientTogether = {attackTransientCallsApart,
                                                                 attackTransientCalls<false>, nullptr, true},
                                kZOFRAAttackTransientInverseTogether = {attackTransientCallsApart,
                                                                        attackTransientCalls<true>, nullptr,
                                                                        true},
                                kZOFRAEnvelopePairTogether = {envelopeCallsApart, envelopeCalls};
