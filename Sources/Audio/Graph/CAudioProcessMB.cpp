/*
 * Splits the input by frequency and runs one copy of the definition's process per band. init binds
 * the frequency and count parameters and finds the filter definitions; update applies due changes,
 * rewires ports and bands, and rebuilds the flat list that process runs for each block. With a
 * high-pass definition the bands form a chain, each high-pass feeding the next band and the last
 * band taking the remainder. Without one, the low-passes read the input directly. Bands are added
 * and removed at the end, so an index stays equal to its position.
 */
#include "Audio/Graph/CAudioProcessMB.h"

#include <algorithm>

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Params/CAudioQueuedParamChange.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"

namespace mqd {

// The band owns its parts. A table entry is null where a port has no such part, which delete
// accepts.
CAudioMBBand::~CAudioMBBand() {
    for (CAudioProcessBase* p : pre)
        delete p;
    for (CAudioProcessBase* p : lowPass)
        delete p;
    for (CAudioProcessBase* p : highPass)
        delete p;
    delete process;
}

CAudioProcessMB::CAudioProcessMB() {
    m_direct = 0;
}

CAudioProcessMB::~CAudioProcessMB() {
    // The run list merely borrows processes held by the bands, so it is emptied before they go.
    m_processList.clear();
    m_bands.clear();
}

CError* CAudioProcessMB::init() {
    CAudioProcessDefBase* def = m_definition;
    if (def == nullptr || def->m_multibandFreqParam.isEmpty())
        return MQD_ERROR(CString::emptyString, "@mqdstr_CAudioProcessMB_init_NoMBFreqParamDefined No "
                                               "'multiband-freq-param' attribute defined.");
    if (def->m_multibandCountParam.isEmpty())
        return MQD_ERROR(CString::emptyString, "@mqdstr_CAudioProcessMB_init_NoMBCountParamDefined No "
                                               "'multiband-count-param' attribute defined.");
    const CString& name = m_name ? *m_name : CString::emptyString;
    bindNamedParam(CAudioProcessDefBase::qualifyParamName(def->m_multibandFreqParam, name), &m_freq, false,
                   false);
    bindNamedParam(CAudioProcessDefBase::qualifyParamName(def->m_multibandCountParam, name), &m_count, false,
                   false);
    m_processList.clear();
    const CString& prePath = def->getAttributeString("multiband-pre");
    // The pre and high-pass stages are optional: an empty path, or an object of another class,
    // leaves null and addBandPort wires around it.
    m_preDef = prePath.isEmpty() ? nullptr : dynamic_cast<CAudioProcessDefBase*>(def->findObject(prePath));
    if (CError* e = def->findObjectByAttr<CAudioProcessDefBase>(m_lowPassDef, "multiband-lp", true))
        return MQD_ANNOTATE(e, name);
    const CString& hpPath = def->getAttributeString("multiband-hp");
    m_highPassDef = hpPath.isEmpty() ? nullptr : dynamic_cast<CAudioProcessDefBase*>(def->findObject(hpPath));
    // Kept as members because built processes hold pointers to their names. For "main" these are
    // "main.lp", "main.hp", "main.pre" and "main.mod", shared by all bands, which differ by
    // element index.
    m_lowPassPath = name;
    m_lowPassPath.append(".lp");
    m_highPassPath = name;
    m_highPassPath.append(".hp");
    m_prePath = name;
    m_prePath.append(".pre");
    m_bandPath = name;
    m_bandPath.append(".mod");
    return nullptr;
}

const CString& CAudioProcessMB::name() const {
    return m_name ? *m_name : CString::emptyString;
}

int32_t CAudioProcessMB::wantedBands() const {
    const int32_t g = (m_definition && m_definition->m_isGroup0) ? 0 : m_groupIndex;
    const int32_t count = int32_t(roundNearest(readValue(&m_count, g, 0, 1.0)));
    const CAudioParamStorage& s = m_freq.storage;
    const double* values = nullptr;
    int32_t n = 0;
    if (s.isSet() || s.hasData()) {
        // A group that holds a list (even an empty one) is used; otherwise the default row.
        if (g < s.groupCount()) {
            values = s.groupValues(g);
            n = s.elementCount(g);
        } else {
            values = s.defaultRow().data();
            n = s.defaultElementCount();
        }
    }
    int32_t bands = 1;
    double previous = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double f = values[j];
        // Each accepted frequency adds one band. Count 3 with 200, 1000 and 5000 accepts two and
        // gives 3 bands. A value at or above half the sample rate, or below its predecessor, ends
        // the list; equal neighbours pass. The result is at least 1, even for a count of 0 or no
        // frequencies.
        if (j + 1 >= count || f >= m_sampleRate * 0.5 || f < previous) break;
        previous = f;
        bands++;
    }
    return bands;
}

void CAudioProcessMB::update() {
    bool applied = false;
    consumeDueChanges([this, &applied](CAudioQueuedParamChange* c) {
        if (c->m_param == m_freq.param) {
            m_freq.storage.applyChange(c->m_change);
            applied = true;
        }
        // Tested separately from the frequencies, so one parameter bound as both would update both
        // storages.
        if (c->m_param == m_count.param) {
            m_count.storage.applyChange(c->m_change);
            applied = true;
        }
    });
    if (!applied && !m_routingChanged) return;
    const int32_t n = wantedBands();
    // Indexed by port number: ports 0 and 2 give 1, 0, 1.
    CArray<uint8_t, 4> presence;
    for (CAudioPortRecord* port : m_ports) {
        // Port numbers come from link definitions; the per-port tables stay small.
        if (port->m_port >= kMaxPorts) {
            writeTraceLineFor(name(), "multiband: port %d ignored", port->m_port);
            continue;
        }
        while (presence.count() <= port->m_port)
            presence.append(0);
        presence[port->m_port] = 1;
    }
    // Ports that went away are unwired from the consumers up, new ones from the input down.
    for (int32_t b = m_bands.count() - 1; b >= 0; b--)
        updateBandPorts(m_bands[b], b == m_bands.count() - 1, presence, false);
    for (int32_t b = 0; b < m_bands.count(); b++)
        updateBandPorts(m_bands[b], b == m_bands.count() - 1, presence, true);
    // Follows the port passes, so bands that stay already match the present ports and only newly
    // appended ones need wiring.
    setBandCount(n, presence);
    // Rewiring may have deleted parts the old list still points to, so it must not be walked
    // before this rebuild. The new order puts sources before consumers: a band's filters precede
    // its process, and its high-pass precedes the next band.
    m_processList.clear();
    for (CAudioMBBand* band : m_bands) {
        for (CAudioProcessBase* p : band->lowPass)
            if (p) m_processList.append(p);
        for (CAudioProcessBase* p : band->pre)
            if (p) m_processList.append(p);
        for (CAudioProcessBase* p : band->highPass)
            if (p) m_processList.append(p);
        if (band->process) m_processList.append(band->process);
    }
}

// The flags passed on keep a filter from becoming a stack or a multiband process itself. A build
// error is logged and the pointer returned as buildProcess left it, so callers test it for null.
CAudioProcessBase* CAudioProcessMB::buildPart(CAudioProcessDefBase* def, const CString* path, int32_t band) {
    CAudioProcessBase* p = nullptr;
    if (def == nullptr) return nullptr;
    if (CError* e =
            def->buildProcess(p, path, m_graph, m_runningTime, m_groupIndex, band, true, m_hasGroup, true))
        CError::logAndDelete(e);
    return p;
}

// Takes the table entry by reference and nulls it, so dropping it again does nothing and the port
// reads as unfiltered.
void CAudioProcessMB::dropPart(CAudioProcessBase*& process) {
    if (process == nullptr) return;
    process->disconnectLinks();
    delete process;
    process = nullptr;
}

// With a high-pass definition and three bands, the input feeds lp0 and hp0, hp0 feeds lp1 and hp1,
// and hp1 feeds the process of band 2 directly. Without one, the input feeds lp0, lp1 and lp2,
// each leading to its own band's process.
void CAudioProcessMB::addBandPort(CAudioMBBand* band, int32_t i, bool last) {
    const int32_t k = band->index;
    CAudioProcessBase* target = band->process;
    if (target == nullptr) return;
    CAudioMBBand* before = k > 0 ? m_bands[k - 1] : nullptr;
    // The source is the previous band's high-pass for this port, or the multiband input for band
    // 0. The previous band must therefore be wired first; if it has no high-pass here, no link is
    // made.
    auto feed = [&](CAudioProcessBase* to, int32_t port) {
        if (to == nullptr) return;
        if (before) {
            if (CAudioProcessBase* hp = before->highPass.valueAt(i, nullptr)) hp->addLink(to, port, 0);
        } else {
            attachPortLink(i, to, port);
        }
    };
    if (last && m_highPassDef) {
        feed(target, i);
        return;
    }
    // A single band takes the full signal unfiltered.
    if (last && k == 0) {
        attachPortLink(i, target, i);
        return;
    }
    CAudioProcessBase* lp = buildPart(m_lowPassDef, &m_lowPassPath, k);
    band->lowPass[i] = lp;
    if (lp == nullptr) return;
    if (m_highPassDef) {
        CAudioProcessBase* hp = buildPart(m_highPassDef, &m_highPassPath, k);
        band->highPass[i] = hp;
        feed(lp, 0);
        feed(hp, 0);
        if (m_preDef) {
            CAudioProcessBase* pre = buildPart(m_preDef, &m_prePath, k);
            band->pre[i] = pre;
            // When the pre stage could not be made, control falls through and the low-pass feeds
            // the band directly.
            if (pre) {
                lp->addLink(pre, 0, 0);
                pre->addLink(target, i, 0);
                return;
            }
        }
        lp->addLink(target, i, 0);
        return;
    }
    attachPortLink(i, lp, 0);
    lp->addLink(target, i, 0);
}

// Undoes addBandPort by choosing the same source again, so a change to the wiring there must be
// matched here.
void CAudioProcessMB::removeBandPort(CAudioMBBand* band, int32_t i) {
    const int32_t k = band->index;
    CAudioMBBand* before = k > 0 ? m_bands[k - 1] : nullptr;
    auto unfeed = [&](CAudioProcessBase* to, int32_t port) {
        if (to == nullptr) return;
        if (before) {
            if (CAudioProcessBase* hp = before->highPass.valueAt(i, nullptr)) hp->removeLink(to, port, 0);
        } else {
            detachPortLink(i, to, port);
        }
    };
    CAudioProcessBase* lp = band->lowPass.valueAt(i, nullptr);
    if (lp == nullptr) {
        // Wired without a filter: the band process itself was fed.
        if (band->wiredAsLast && m_highPassDef)
            unfeed(band->process, i);
        else if (band->process)
            detachPortLink(i, band->process, i);
        return;
    }
    // The sources outlive this band's filters, so their links are cut before the filters are
    // deleted.
    if (m_highPassDef) {
        unfeed(lp, 0);
        unfeed(band->highPass.valueAt(i, nullptr), 0);
    } else {
        detachPortLink(i, lp, 0);
    }
    if (i < band->pre.count()) dropPart(band->pre[i]);
    if (i < band->highPass.count()) dropPart(band->highPass[i]);
    dropPart(band->lowPass[i]);
}

// Changes just the ports whose recorded presence differs from the wanted one. The adding flag
// selects one half of the work, and update runs the removals over all bands before the additions.
void CAudioProcessMB::updateBandPorts(CAudioMBBand* band, bool last, const CArray<uint8_t, 4>& wanted,
                                      bool adding) {
    const int32_t n = std::max(band->presence.count(), wanted.count());
    while (band->presence.count() < n)
        band->presence.append(0);
    // The tables must reach n first, because addBandPort writes to them by port number.
    while (band->lowPass.count() < n) {
        band->lowPass.append(nullptr);
        band->highPass.append(nullptr);
        band->pre.append(nullptr);
    }
    for (int32_t i = 0; i < n; i++) {
        const uint8_t want = wanted.valueAt(i, 0);
        if (want == band->presence[i]) continue;
        if (want && adding) {
            band->presence[i] = 1;
            band->wiredAsLast = last;
            addBandPort(band, i, last);
        } else if (!want && !adding) {
            removeBandPort(band, i);
            band->presence[i] = 0;
        }
    }
    // Trailing absent ports are trimmed, so 1, 0, 0 shrinks to length 1. The three filter tables
    // keep the same length as the presence table.
    int32_t keep = band->presence.count();
    while (keep > 0 && band->presence[keep - 1] == 0)
        keep--;
    band->presence.resize(keep);
    band->lowPass.resize(keep);
    band->highPass.resize(keep);
    band->pre.resize(keep);
}

void CAudioProcessMB::tearDownLast() {
    CAudioMBBand* band = m_bands.last();
    CArray<uint8_t, 4> none;
    // An empty wanted list counts as every port absent, which unwires the band completely.
    updateBandPorts(band, true, none, false);
    if (band->process) {
        removeForward(band->process);
        band->process->disconnectLinks();
    }
    m_bands.removeAt(m_bands.count() - 1);
}

void CAudioProcessMB::appendBand(bool last, const CArray<uint8_t, 4>& presence) {
    auto* band = new CAudioMBBand();
    // Read before the append, so it equals the position the band is about to take.
    band->index = m_bands.count();
    m_bands.append(band);
    if (m_definition) {
        if (CError* e = m_definition->buildProcess(band->process, &m_bandPath, m_graph, m_runningTime,
                                                   m_groupIndex, band->index, true, m_hasGroup, true))
            CError::logAndDelete(e);
    }
    // Needs the band's process in place, because addBandPort wires nothing when it is null.
    updateBandPorts(band, last, presence, true);
    if (band->process) addForward(band->process);
}

void CAudioProcessMB::setBandCount(int32_t n, const CArray<uint8_t, 4>& presence) {
    const int32_t old = m_bands.count();
    if (n == old) return;
    const bool hp = m_highPassDef != nullptr;
    if (n < old) {
        // The last band is wired differently when there is a high-pass, or when it is the sole
        // band, so the new last one is rebuilt. Going from 4 to 2 with a high-pass keeps 1 band
        // and appends 1; without one it keeps 2 as they are. Going to 1 rebuilds it in either
        // case.
        const int32_t keep = (hp || n < 2) ? n - 1 : n;
        while (m_bands.count() > keep)
            tearDownLast();
        if (hp || n == 1) appendBand(true, presence);
        return;
    }
    // The old last band becomes an inner one and needs filters it was built without. Going from 2
    // to 3 with a high-pass removes band 1, then appends bands 1 and 2; without one, just band 2
    // is appended.
    if (old == 1 || (old > 0 && hp)) tearDownLast();
    while (m_bands.count() < n)
        appendBand(m_bands.count() == n - 1, presence);
}

void CAudioProcessMB::process() {
    if (!getInputFrameCountInline()) return;
    for (;;) {
        m_runningTime += m_blockFrames / m_sampleRate;
        notePlanTime(m_blockFrames);
        // Remembered rather than acted on at once, so the final block still passes through the
        // bands before the loop ends.
        const bool usedUp = advanceBuffersInline();
        for (CAudioProcessBase* p : m_processList)
            p->process();
        if (usedUp) return;
        if (!getInputFrameCountInline()) return;
    }
}

void CAudioProcessMB::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : m_processList)
        p->reset();
}

void CAudioProcessMB::disconnectLinks() {
    // The run list holds the filters and band processes as of the last update, so this reaches
    // them without walking the bands.
    for (CAudioProcessBase* p : m_processList)
        p->disconnectLinks();
    CAudioProcessBase::disconnectLinks();
}

// The multiband process's block hands its input on to its bands, runs them and notes its time;
// its bands change only with its changes and links.
bool CAudioProcessMB::runsFromPlan() const {
    return ownPlanClass(typeid(CAudioProcessMB));
}

} // namespace mqd
