/*
 * Fills a parameter's information record from definition texts or from a stream, and copies and
 * writes it. From texts, the converter names are resolved first, then the bounds and the default
 * rows are parsed through the converters found. For string and raw parameters the default rows
 * hold item ids that are valid only in the record's own item store, so every copy, write and load
 * has to treat rows and items together. A process-wide lookup function can take the place of the
 * shared tree as the source of converters.
 */
#include "Audio/Params/CAudioParamInfo.h"

#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioParamStreamIO.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

namespace mqd {

namespace {

// While this is null, names are looked up as paths in the shared tree; once set, it replaces that
// search entirely and a miss does not fall back to the tree.
CAudioParamInfo::ConverterLookup g_lookup = nullptr;

CError* parseError() {
    return MQD_ERROR(CString::emptyString,
                     "@mqdstr_CAudioParamInfo_parseDefValues_Error Default values parsing error.");
}

} // namespace

void CAudioParamInfo::setConverterLookup(ConverterLookup lookup) {
    g_lookup = lookup;
}

CAudioParamConverter* CAudioParamInfo::findConverter(const CString& name) {
    return g_lookup ? g_lookup(name) : CAudioParamConverter::findShared(name);
}

void CAudioParamInfo::assign(const CAudioParamInfo& other) {
    if (this == &other) return;
    m_defined = other.m_defined;
    m_format = other.m_format;
    m_global = other.m_global;
    m_storable = other.m_storable;
    m_persistent = other.m_persistent;
    m_discrete = other.m_discrete;
    m_undoDisabled = other.m_undoDisabled;
    m_visualName = other.m_visualName;
    m_name = other.m_name;
    m_registryName = other.m_registryName;
    m_converterNames.copyStrings(other.m_converterNames);
    // Copies the list of converter pointers, so both records refer to the same converter objects.
    m_converters = other.m_converters;
    m_maxValues = other.m_maxValues;
    m_minValues = other.m_minValues;
    // The rows can be copied as they are because the item store below is assigned with the same
    // ids.
    m_defaultRows.copyFrom(other.m_defaultRows);
    m_data.assign(other.m_data);
}

CError* CAudioParamInfo::parseConverterNames() {
    // Found converters are appended in the order of the names, so entry c serves component c only
    // if the list was empty before. An empty name counts as not found, also for string and raw
    // parameters.
    for (const CString* name : m_converterNames) {
        CAudioParamConverter* cvt = name && !name->isEmpty() ? findConverter(*name) : nullptr;
        if (cvt == nullptr)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter "
                             "converter '%1' not found.",
                             name ? *name : CString::emptyString);
        m_converters.append(cvt);
    }
    return nullptr;
}

// Needs the format and the converters to be set. Surplus values are ignored and too few are an
// error. Bounds may be given in either order, but a pair with no difference is refused, since the
// mapping to 0..1 divides by it.
CError* CAudioParamInfo::convertMinMaxValues(const CString& minText, const CString& maxText) {
    const int32_t es = m_format.elementSize;
    m_minValues.clear();
    m_maxValues.clear();
    // Item values are ids, so both texts are ignored and every component gets the same fixed
    // range.
    if (m_format.holdsItems()) {
        for (int32_t c = 0; c < es; c++) {
            m_minValues.append(0.0);
            m_maxValues.append(8388608.0);
        }
        return nullptr;
    }
    CStringArray pieces;
    minText.split(pieces, ' ', true);
    if (pieces.count() < es)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamInfo_convertMinMaxValues_NotEnoughMin Not enough minimum values "
                         "defined %1 (should be %2).",
                         CString::fromInt(pieces.count()), CString::fromInt(es));
    for (int32_t c = 0; c < es; c++) {
        CAudioParamConverter* cvt = converter(c);
        // No success flag is asked for: a bound that does not parse becomes the converter's
        // fallback value instead of an error.
        m_minValues.append(cvt ? cvt->defTextToValue(*this, c, *pieces[c], nullptr) : 0.0);
    }
    maxText.split(pieces, ' ', true);
    if (pieces.count() < es)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamInfo_convertMinMaxValues_NotEnoughMax Not enough maximum values "
                         "defined %1 (should be %2).",
                         CString::fromInt(pieces.count()), CString::fromInt(es));
    for (int32_t c = 0; c < es; c++) {
        CAudioParamConverter* cvt = converter(c);
        m_maxValues.append(cvt ? cvt->defTextToValue(*this, c, *pieces[c], nullptr) : 0.0);
    }
    for (int32_t c = 0; c < es; c++)
        if (m_maxValues[c] - m_minValues[c] == 0.0)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CAudioParamInfo_convertMinMaxValues_Zero Zero default min-max values "
                             "difference detected in element %1.",
                             CString::fromInt(c));
    return nullptr;
}

// Spaces part components, commas part elements and semicolons part groups, each group filling one
// row. With an element size of 2, the text 1 2,3 4;5 6 gives row 0 the values 1, 2, 3, 4 and row 1
// the values 5, 6. Here g, e and c are the group, element and component of the next token. Rows
// and items are added as tokens are read, so an error leaves those already added.
CError* CAudioParamInfo::parseDefValues(const CString& text) {
    const int32_t es = m_format.elementSize;
    if (es < 1) return parseError();
    const int32_t n = text.length();
    int32_t g = 0;
    int32_t e = 0;
    int32_t c = 0;
    int32_t start = 0;
    for (;;) {
        int32_t i = start;
        uint32_t sep = 0; // 0: the end of the text
        for (; i < n; i++) {
            uint32_t ch = text.charAt(i);
            // A space parts values only when elements have several components; with one component
            // it stays in the token, so a string default may contain spaces but no comma or
            // semicolon.
            if (ch == ',' || ch == ';' || (es > 1 && ch == ' ')) {
                sep = ch;
                break;
            }
        }
        // Refuses an empty token, and with it an empty text, doubled separators and a separator at
        // the end.
        if (i == start) return parseError();
        // Catches too many components: with an element size of 2, the third value of 1 2 3 arrives
        // with c = 2.
        if (c >= es) return parseError();
        CString token = text.substring(start, i - start);
        double value = 0.0;
        if (m_format.dataType == CAudioParamFormat::kNumeric) {
            CAudioParamConverter* cvt = converter(c);
            bool ok = false;
            if (cvt) value = cvt->defTextToValue(*this, c, token, &ok);
            if (!ok) return parseError();
        } else if (m_format.dataType == CAudioParamFormat::kString) {
            value = double(m_data.addString(token));
        } else {
            // The token's text is not used; it only makes the place for one empty block.
            value = double(m_data.addEmptyRaw());
        }
        while (m_defaultRows.count() <= g)
            m_defaultRows.appendNew();
        Row* row = m_defaultRows[g];
        // Grows the row by a whole element at its first component; the other components find the
        // room already there.
        if (row->count() == e * es) row->resize(row->count() + es);
        row->at(e * es + c) = value;
        // An element may end only after its last component: with an element size of 2, the text
        // 1,2 3 fails at position 1, where the comma comes while c is still 0.
        if (sep != ' ' && c != es - 1)
            return MQD_ERROR(
                CString::emptyString,
                "@mqdstr_CAudioParamInfo_parseDefValues_NoElements Not enough default elements at pos %1.",
                CString::fromInt(i));
        if (sep == ' ') {
            c++;
        } else if (sep == ',') {
            e++;
            c = 0;
        } else if (sep == ';') {
            g++;
            e = 0;
            c = 0;
        } else {
            return nullptr;
        }
        start = i + 1;
    }
}

CError* CAudioParamInfo::write(COutputStream& stream) const {
    CError* e = nullptr;
    auto fail = [](CError* err) { return MQD_ANNOTATE(err, CString::emptyString); };
    // A record that is not defined is stored as a single 0 in the place of the version, which
    // load() checks for before anything else.
    if (!m_defined) return (e = stream.writeInt(0)) ? fail(e) : nullptr;
    const int32_t es = m_format.elementSize;
    const int32_t head[6] = {kVersion, m_global, m_storable, m_persistent, m_discrete, m_undoDisabled};
    for (int32_t v : head)
        if ((e = stream.writeInt(v))) return fail(e);
    if ((e = stream.writeString(m_visualName)) || (e = stream.writeString(m_name)) ||
        (e = stream.writeString(m_registryName)))
        return fail(e);
    const int32_t fmt[5] = {es, int32_t(m_format.dataType), m_format.singleGroup, m_format.singleElement,
                            int32_t(m_format.defCounter)};
    for (int32_t v : fmt)
        if ((e = stream.writeInt(v))) return fail(e);
    for (int32_t c = 0; c < es; c++) {
        const CString* name = m_converterNames.valueAt(c, nullptr);
        if ((e = stream.writeString(name ? *name : CString::emptyString)) ||
            (e = stream.writeDouble(minValue(c))) || (e = stream.writeDouble(maxValue(c))))
            return fail(e);
    }
    if ((e = stream.writeInt(m_defaultRows.count()))) return fail(e);
    if (!m_format.holdsItems()) {
        for (const Row* row : m_defaultRows) {
            if ((e = stream.writeInt(row->count()))) return fail(e);
            for (double v : *row)
                if ((e = stream.writeDouble(v))) return fail(e);
        }
        return nullptr;
    }
    // Rows must refer to ids of the stored item set, so each referenced item is copied into a new
    // store and the row gets the new id. Ids 5 and 9 are written as 1 and 2, and items that no
    // default refers to are left out. An item used twice is stored twice.
    CAudioParamData fresh;
    // The new ids are known only after copying, yet the items go into the stream first, so the
    // rows wait in memory.
    CMemoryWriteBuffer ids;
    for (const Row* row : m_defaultRows) {
        if ((e = ids.writeInt(row->count()))) return fail(e);
        for (double v : *row) {
            int32_t id = fresh.copyItem(m_data, paramItemId(v));
            if (id == 0)
                return MQD_ERROR(CString::emptyString,
                                 "@mqdstr_CAudioParamInfo_write_MissingItem Default value refers to data "
                                 "item %1, which does not exist.",
                                 CString::fromInt(paramItemId(v)));
            if ((e = ids.writeInt(id))) return fail(e);
        }
    }
    // load() reads the items before the rows, as it needs them to resolve the ids.
    if ((e = fresh.save(stream)) || (e = ids.writeTo(stream))) return fail(e);
    return nullptr;
}

CError* CAudioParamInfo::load(CInputStream& stream) {
    auto fail = [](CError* err) { return MQD_ANNOTATE(err, CString::emptyString); };
    int32_t version = 0;
    if (CError* e = stream.readInt(version)) return fail(e);
    // Only the defined flag changes here; the other fields keep their earlier content.
    if (version == 0) {
        m_defined = false;
        return nullptr;
    }
    if (version != kVersion)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.",
                         CString::fromInt(version));
    // Everything is read into a fresh record, which replaces this one only when all of it read.
    CAudioParamInfo rec;
    int32_t flags[5];
    CError* e = nullptr;
    for (int32_t& f : flags)
        if ((e = stream.readInt(f))) return fail(e);
    rec.m_global = flags[0] != 0;
    rec.m_storable = flags[1] != 0;
    rec.m_persistent = flags[2] != 0;
    rec.m_discrete = flags[3] != 0;
    rec.m_undoDisabled = flags[4] != 0;
    if ((e = stream.readString(rec.m_visualName)) || (e = stream.readString(rec.m_name)) ||
        (e = stream.readString(rec.m_registryName)))
        return fail(e);
    int32_t es = 0;
    int32_t fmt[4];
    if ((e = CAudioParamStreamIO::readCount(stream, es))) return fail(e);
    for (int32_t& f : fmt)
        if ((e = stream.readInt(f))) return fail(e);
    // The unsigned cast makes a negative data type fail the same comparison. String and raw values
    // allow one component per element only.
    if (es < 1 || uint32_t(fmt[0]) > CAudioParamFormat::kRaw || (fmt[0] != 0 && es != 1))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamInfo_load_FormatError Damaged parameter record (element size "
                         "%1, data type %2).",
                         CString::fromInt(es), CString::fromInt(fmt[0]));
    rec.m_format.elementSize = es;
    rec.m_format.dataType = uint32_t(fmt[0]);
    rec.m_format.singleGroup = fmt[1] != 0;
    rec.m_format.singleElement = fmt[2] != 0;
    rec.m_format.defCounter = uint32_t(fmt[3]);
    for (int32_t c = 0; c < es; c++) {
        CString name;
        double lo = 0.0;
        double hi = 0.0;
        if ((e = stream.readString(name)) || (e = stream.readDouble(lo)) || (e = stream.readDouble(hi)))
            return fail(e);
        rec.m_converterNames.appendNew(name);
        rec.m_minValues.append(lo);
        rec.m_maxValues.append(hi);
    }
    // Converters are stored by name, so the load fails unless each name can be found in the
    // running process.
    if ((e = rec.parseConverterNames())) return fail(e);
    int32_t rows = 0;
    if ((e = CAudioParamStreamIO::readCount(stream, rows))) return fail(e);
    CAudioParamData stored;
    if (rec.m_format.holdsItems() && (e = stored.load(stream))) return fail(e);
    // Rows are added as their data arrives, so a damaged count ends at the end of the data.
    for (int32_t r = 0; r < rows; r++) {
        int32_t n = 0;
        if ((e = CAudioParamStreamIO::readCount(stream, n))) return fail(e);
        // A row holds whole elements: with an element size of 2, a row of 5 values is refused.
        if (n % es != 0)
            return MQD_ERROR(
                CString::emptyString,
                "@mqdstr_CAudioParamInfo_load_RowSize Damaged parameter record (row of %1 values).",
                CString::fromInt(n));
        Row* row = rec.m_defaultRows.appendNew();
        if (!rec.m_format.holdsItems()) {
            if ((e = CAudioParamStreamIO::readDoubles(stream, *row, n))) return fail(e);
            continue;
        }
        for (int32_t k = 0; k < n; k++) {
            int32_t id = 0;
            if ((e = stream.readInt(id))) return fail(e);
            // Gives the item a new id in the record's own store; the stored ids are dropped
            // together with the temporary store.
            int32_t own = rec.m_data.copyItem(stored, id);
            if (own == 0)
                return MQD_ERROR(CString::emptyString,
                                 "@mqdstr_CAudioParamInfo_load_MissingItem Default value refers to data item "
                                 "%1, which does not exist.",
                                 CString::fromInt(id));
            row->append(double(own));
        }
    }
    rec.m_defined = true;
    assign(rec);
    return nullptr;
}

} // namespace mqd
