// What the parameter model asks of a parameter registry: whether it takes a new parameter, its
// start-up preset, and the changes of a parameter that enumerates it. The registries implement it.
#pragma once

#include <cstdint>

namespace mqd {

class CAudioParam;
class CString;
struct CAudioParamChange;
struct CAudioParamChangeContext;

class CAudioParamRegistryLink {
public:
    virtual ~CAudioParamRegistryLink();
    // The registry's full object name.
    virtual const CString& registryName() const = 0;
    // Length of the registry's hierarchy prefix: shorter prefixes are offered parameters first.
    virtual int32_t hierarchyPrefixLength() const = 0;
    // An enumerated registry takes a parameter exclusively.
    virtual bool isEnumerated() const = 0;
    // Whether the registry takes the parameter.
    virtual bool claimParam(CAudioParam* param) = 0;
    virtual void applyStartupPreset() = 0;
    // A change of a parameter whose definition names this registry.
    virtual void onParamChanged(CAudioParam* param, const CAudioParamChange& change,
                                const CAudioParamChangeContext& context) = 0;
};

} // namespace mqd
