// CParamBridge: what a UI parameter reaches one audio parameter through. Reads are answered from
// the bridge's local copy without waiting; writes, resets and undo edits go to the audio side.
// Values are in the parameter's units or normalized (0..1 through the component's converter);
// groups, elements, components, undo ids and text modes are int32.
//
// CUIParamValue is the value of one element as the editor handles it: four components. A
// parameter with more components per element cannot be handled through it; bridges copy at most
// four components into or out of such a record.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CAudioParamInfo;

struct CUIParamValue {
    static constexpr int32_t kComponents = 4;
    double v[kComponents] = {0.0, 0.0, 0.0, 0.0};

    double& operator[](int32_t c) { return v[c]; }
    double operator[](int32_t c) const { return v[c]; }
};

using CGroupList = CArray<int32_t, 8>;

class CParamBridge : public CObject {
public:
    virtual double normalizedToValue(double normalized, int32_t component) = 0;
    virtual CString& formatNormalized(CString& out, double normalized, int32_t component,
                                      int32_t textMode) = 0;
    virtual double valueToNormalized(double value, int32_t component) = 0;
    virtual CString& formatValue(CString& out, double value, int32_t component, int32_t textMode) = 0;
    virtual void copyGroup(int32_t sourceGroup, int32_t destinationGroup, int32_t undoId) = 0;
    virtual void endEdit() = 0;
    // Fills `out` (four components; those beyond the parameter's stay as they are).
    virtual void getNormalizedValues(int32_t group, int32_t element, CUIParamValue& out) = 0;
    virtual double getDefaultNormalized(int32_t element, int32_t component) = 0;
    virtual double getDefaultValue(int32_t element, int32_t component) = 0;
    virtual int32_t getDefaultTextMode() { return 0; }
    virtual CString& getDefaultText(CString& out, int32_t element, int32_t component, int32_t textMode) = 0;
    virtual int32_t getElementCount(int32_t group) = 0;
    virtual int32_t getComponentCount() = 0;
    virtual bool isChanged() = 0;
    virtual double getMaxValue(int32_t component) = 0;
    virtual double getMinValue(int32_t component) = 0;
    virtual const CAudioParamInfo& getParamInfo() = 0;
    virtual void getValues(int32_t group, int32_t element, CUIParamValue& out) = 0;
    virtual void getValueText(int32_t group, int32_t element, int32_t component, CString& out,
                              int32_t textMode) = 0;
    virtual CByteBuffer getRawData(int32_t group, int32_t element, int32_t component) = 0;
    virtual bool isDefined() = 0;
    virtual bool isDiscrete(int32_t component) = 0;
    virtual bool isSingleGroup() = 0;
    virtual void reset(int32_t group, int32_t element, int32_t undoId, bool createUndo,
                       bool useFirstElement) = 0;
    virtual void setNormalizedValue(int32_t group, int32_t element, const CUIParamValue& value) = 0;
    virtual void setNormalizedValues(int32_t group, int32_t first, int32_t count, const CUIParamValue* values,
                                     bool replace) = 0;
    virtual void setValue(int32_t group, int32_t element, const CUIParamValue& value) = 0;
    virtual void setValueText(int32_t group, int32_t element, int32_t component, const CString& text) = 0;
    // Whether setValueText would take the text as a value of the component (a text its converter
    // cannot read is dropped there). A bridge that takes every text answers true.
    virtual bool parsesValueText(int32_t component, const CString& text) {
        (void)component;
        (void)text;
        return true;
    }
    virtual void setRawData(int32_t group, int32_t element, int32_t component, const CByteBuffer& bytes) = 0;
    virtual void setUndoId(int32_t undoId) = 0;
    virtual void beginEdit(int32_t group, bool editMode, int32_t element, const CGroupList* groups) = 0;
};

} // namespace mqd
