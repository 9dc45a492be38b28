// CAttrDoubler ("core:attr-doubler"): forwards its "value" attribute to the attribute "attr" of
// every object named in "target" (object paths from the doubler, separated by blanks), so that
// one setting drives several objects.
//
// The paths are checked at init (each must name an object) and looked up again at every forward,
// so an object that was destroyed since is never written to: a path that names no object any more
// is skipped, and one that names a new object reaches the new one.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CAttrDoubler : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    // Handler of "value": sets the value, as text, on every target; stops at the first error.
    CError* value(CAttrValue& value);

    const CStringArray& targetPaths() const { return m_targetPaths; }
    const CString& targetAttributeName() const { return m_targetAttributeName; }

private:
    CStringArray m_targetPaths;
    CString m_targetAttributeName;
};

} // namespace mqd
