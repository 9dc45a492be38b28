// CParamElementSelection: what a parameter controller asks of the view named by its
// "control-surface": whether an element of a UI parameter is selected there, so that a scale
// gesture changes only the selected points. The control surface implements it: true when its
// selection is empty, else true when a layer bound to that parameter has the element selected.
#pragma once

#include <cstdint>

namespace mqd {

class CUIParam;

class CParamElementSelection {
public:
    virtual ~CParamElementSelection() = default;
    virtual bool isParamElementSelected(CUIParam* param, int32_t element) = 0;
};

} // namespace mqd
