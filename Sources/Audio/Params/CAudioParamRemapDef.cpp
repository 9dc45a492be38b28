/*
 * Collects name pairs from the object's own attributes first and from its content children second,
 * in document order. Initialization fails when the two sources together give no pair, so a
 * definition that loaded has at least one.
 */
#include "Audio/Params/CAudioParamRemapDef.h"

#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamRemapDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamRemapDef();
    o->setClassRecord(record);
    return o;
}

CAudioParamRemapDef::~CAudioParamRemapDef() {
    while (m_pairs.count() > 0)
        m_pairs.removeAt(m_pairs.count() - 1);
}

CError* CAudioParamRemapDef::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    const CString orig = getAttributeString("orig");
    const CString replacement = getAttributeString("new");
    // A lone "orig" or a lone "new" is passed over without an error; only both together make a
    // pair.
    if (!orig.isEmpty() && !replacement.isEmpty()) m_pairs.append(new Pair{orig, replacement});
    CStringArray items;
    CStringArray parts;
    for (CObject* child : children()) {
        if (!child->tag().equals("content")) continue;
        const CString value = child->getAttributeString("value");
        if (value.isEmpty()) continue;
        value.split(items, ' ', true);
        for (const CString* item : items) {
            item->split(parts, '=', true);
            // "a=b c=d" gives two items of two parts each. An item such as "a" has one part and
            // fails the whole definition, and the message quotes the full value, not the item.
            if (parts.count() != 2)
                return MQD_ERROR(
                    fullName(),
                    "@mqdstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' defined.",
                    value);
            m_pairs.append(new Pair{*parts[0], *parts[1]});
        }
    }
    if (m_pairs.count() == 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
    return nullptr;
}

} // namespace mqd
