// The compressed container around a preset or bank record, and reading one from an embedded
// resource. A record class T has read(CInputStream&), write(COutputStream&) const and kContainerId.
#pragma once

#include <cstdint>

namespace mqd {

class CError;
class CInputStream;
class COutputStream;
class CString;

class CAudioRecordContainer {
public:
    // Decompresses the container and reads the record from its content; bytes after the record
    // are ignored.
    template <class T> static CError* read(T& record, CInputStream& stream) {
        return read(stream, T::kContainerId, &record,
                    [](void* r, CInputStream& in) { return static_cast<T*>(r)->read(in); });
    }
    template <class T> static CError* write(const T& record, COutputStream& stream) {
        return write(stream, T::kContainerId, &record,
                     [](const void* r, COutputStream& out) { return static_cast<const T*>(r)->write(out); });
    }
    // Reads the container held by the embedded resource `name`; `notFound` is the error message
    // (with %1 for the name) when there is no such resource.
    template <class T> static CError* readResource(T& record, const CString& name, const char* notFound) {
        return readResource(name, notFound, &record,
                            [](void* r, CInputStream& in) { return static_cast<T*>(r)->readContainer(in); });
    }

private:
    using Reader = CError* (*)(void* record, CInputStream& stream);
    using Writer = CError* (*)(const void* record, COutputStream& stream);
    static CError* read(CInputStream& stream, uint32_t id, void* record, Reader reader);
    static CError* write(COutputStream& stream, uint32_t id, const void* record, Writer writer);
    static CError* readResource(const CString& name, const char* notFound, void* record, Reader reader);
};

} // namespace mqd
