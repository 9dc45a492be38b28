// CAudioProcessMB: what buildProcess makes for a definition with "is-multiband". It splits every
// input port into bands with crossover processes built from the definitions named by
// "multiband-lp" (required), "multiband-hp" and "multiband-pre", and runs one copy of the
// definition's own process per band (band k reads element k of its parameters). The band count
// follows "multiband-count-param" and the ascending crossover frequencies of
// "multiband-freq-param" below half the sample rate. Every band process carries the multiband
// process's outgoing links, so its consumers sum the bands.
#pragma once

#include <cstdint>

#include "Core/CBlockAllocator.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace mqd {

struct CAudioMBBand : CBlockAllocated {
    int32_t index = 0;
    bool wiredAsLast = false;
    CArray<uint8_t, 4> presence;
    CArray<CAudioProcessBase*, 4> pre;
    CArray<CAudioProcessBase*, 4> lowPass;
    CArray<CAudioProcessBase*, 4> highPass;
    CAudioProcessBase* process = nullptr;
    ~CAudioMBBand();
};

class CAudioProcessMB : public CAudioProcessBase {
public:
    bool runsFromPlan() const override;
    // Input ports from 0 to 63 are split; higher port numbers are left out with a log line.
    static constexpr int32_t kMaxPorts = 64;
    CAudioProcessMB();
    ~CAudioProcessMB() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnectLinks() override;

    // Inspection.
    int32_t bandCount() const { return m_bands.count(); }
    const CAudioMBBand* band(int32_t i) const { return m_bands[i]; }
    const CArray<CAudioProcessBase*, 8>& processList() const { return m_processList; }

private:
    const CString& name() const;
    int32_t wantedBands() const;
    void setBandCount(int32_t n, const CArray<uint8_t, 4>& presence);
    void appendBand(bool last, const CArray<uint8_t, 4>& presence);
    void tearDownLast();
    void updateBandPorts(CAudioMBBand* band, bool last, const CArray<uint8_t, 4>& wanted, bool adding);
    void addBandPort(CAudioMBBand* band, int32_t port, bool last);
    void removeBandPort(CAudioMBBand* band, int32_t port);
    CAudioProcessBase* buildPart(CAudioProcessDefBase* def, const CString* path, int32_t band);
    void dropPart(CAudioProcessBase*& process);

    CString m_lowPassPath;
    CString m_highPassPath;
    CString m_prePath;
    CString m_bandPath;
    CAudioParamBinding m_freq;
    CAudioParamBinding m_count;
    CArray<CAudioProcessBase*, 8> m_processList;
    CArray<CAudioMBBand*, 4, true> m_bands;
    CAudioProcessDefBase* m_preDef = nullptr;
    CAudioProcessDefBase* m_lowPassDef = nullptr;
    CAudioProcessDefBase* m_highPassDef = nullptr;
};

} // namespace mqd
