/*
 * Stores a change record in a stream and restores it: nine header integers, then either plain
 * doubles or, for string and raw values, item ids followed by the store those ids refer to.
 * Writing renumbers the items into a small store of their own, so a record does not depend on the
 * store it came from. Reading builds everything in locals and hands it over only after the last
 * step that can fail.
 */
#include "Audio/Params/CAudioParamChange.h"

#include <utility>

#include "Audio/Params/CAudioParamStreamIO.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

namespace {

CError* missingItem(int32_t id) {
    return MQD_ERROR(
        CString::emptyString,
        "@mqdstr_CAudioParamChange_MissingItem Value refers to data item %1, which does not exist.",
        CString::fromInt(id));
}

} // namespace

CError* CAudioParamChange::write(COutputStream& stream) const {
    // The order of these nine fields is the stored format: read picks them up by position, h[0] to
    // h[8], so both must change together.
    const int32_t header[9] = {group,
                               startElement,
                               elementCount,
                               truncate ? 1 : 0,
                               format.elementSize,
                               int32_t(format.dataType),
                               format.singleGroup ? 1 : 0,
                               format.singleElement ? 1 : 0,
                               int32_t(format.defCounter)};
    for (int32_t v : header)
        if (CError* e = stream.writeInt(v)) return MQD_ANNOTATE(e, CString::emptyString);
    if (format.dataType == CAudioParamFormat::kNumeric) {
        int64_t n = valueCount();
        // A count of zero may come with null values; 3 elements of size 2 need 6 doubles behind
        // the pointer.
        if (n > 0 && values == nullptr)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CAudioParamChange_write_NoValues Change record without values.");
        for (int64_t i = 0; i < n; i++)
            if (CError* e = stream.writeDouble(values[i])) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
    // String and raw values: every value gets its own item in a fresh store, ids 1, 2, 3 ...
    CAudioParamData fresh;
    const int32_t n = elementCount > 0 ? elementCount : 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t id = paramItemId(values ? values[i] : 0.0);
        // A record without values or without a store yields 0 here and fails as a missing item, so
        // no element is written without its item.
        int32_t newId = data && values ? fresh.copyItem(*data, id) : 0;
        if (newId == 0) return missingItem(id);
        if (CError* e = stream.writeInt(newId)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    if (CError* e = fresh.save(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CAudioParamChange::read(CAudioParamChangeBuffer& buffer, CInputStream& stream,
                                CAudioParamChange& change) {
    int32_t h[9];
    // The integers are checked before use, because the counts decide how much is read next.
    for (int32_t& v : h)
        if (CError* e = stream.readInt(v)) return MQD_ANNOTATE(e, CString::emptyString);
    if (h[0] < 0 || h[1] < 0 || h[2] < 0 || h[4] < 0)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamChange_read_Range Damaged change record (group %1, start %2, "
                         "count %3, element size %4).",
                         CString::fromInt(h[0]), CString::fromInt(h[1]), CString::fromInt(h[2]),
                         CString::fromInt(h[4]));
    // String and raw values are one item id per element, as the information reader requires.
    if (uint32_t(h[5]) > CAudioParamFormat::kRaw || (h[5] != 0 && h[4] != 1))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamChange_read_DataType Damaged change record (data type %1, "
                         "element size %2).",
                         CString::fromInt(h[5]), CString::fromInt(h[4]));
    CAudioParamChange rec;
    rec.group = h[0];
    rec.startElement = h[1];
    rec.elementCount = h[2];
    rec.truncate = h[3] != 0;
    rec.format.elementSize = h[4];
    rec.format.dataType = uint32_t(h[5]);
    rec.format.singleGroup = h[6] != 0;
    rec.format.singleElement = h[7] != 0;
    rec.format.defCounter = uint32_t(h[8]);
    // The sender is not in the stream, so the caller's own is kept when the record is replaced
    // below.
    rec.sender = change.sender;

    CAudioParamChangeBuffer loaded;
    if (rec.format.dataType == CAudioParamFormat::kNumeric) {
        if (CError* e = CAudioParamStreamIO::readDoubles(stream, loaded.values, rec.valueCount()))
            return MQD_ANNOTATE(e, CString::emptyString);
    } else {
        // The ids precede their store in the stream, so they are collected first and resolved once
        // it is loaded.
        CArray<int32_t, 8> ids;
        for (int32_t i = 0; i < rec.elementCount; i++) {
            int32_t id = 0;
            if (CError* e = stream.readInt(id)) return MQD_ANNOTATE(e, CString::emptyString);
            ids.append(id);
        }
        CAudioParamData stored;
        if (CError* e = stored.load(stream)) return MQD_ANNOTATE(e, CString::emptyString);
        for (int32_t id : ids) {
            int32_t own = loaded.data.copyItem(stored, id);
            if (own == 0) return missingItem(id);
            // The value becomes the id that the copy got in the new store, not the stored one.
            loaded.values.append(double(own));
        }
    }
    buffer.data.swap(loaded.data);
    buffer.values = std::move(loaded.values);
    // Taken after the move, so that the pointers refer to the caller's buffer and not to locals
    // that end with this call; no values gives null.
    rec.values = buffer.values.count() > 0 ? buffer.values.data() : nullptr;
    rec.data = &buffer.data;
    change = rec;
    return nullptr;
}

} // namespace mqd
