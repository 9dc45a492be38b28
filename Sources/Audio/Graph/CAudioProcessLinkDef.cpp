/*
 * Parses the attributes of one link definition into process names, ports and state ids. init reads
 * both ends through splitEnd and stops at the first bad value, leaving the fields parsed before it
 * filled in. A bad port, an empty name or a state below -1 is an error, while an unusable bypass
 * id is merely dropped.
 */
#include "Audio/Graph/CAudioProcessLinkDef.h"

#include "Core/CError.h"

namespace mqd {

namespace {

// Splits "<process>[/<port>]"; the port is -1 when it is not an integer.
void splitEnd(const CString& text, CString& name, int32_t& port) {
    // "eq/2" gives "eq" and port 2; "eq" alone gives port 0.
    const int32_t slash = text.find('/');
    if (slash < 0) {
        name = text;
        port = 0;
        return;
    }
    name = text.substring(0, slash);
    bool ok = false;
    port = text.substring(slash + 1).toInt(-1, &ok);
    // "eq/x" ends as -1, and "eq/-3" stays -3. init rejects both, since it tests for a port below
    // zero.
    if (!ok) port = -1;
}

} // namespace

CObject* CAudioProcessLinkDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioProcessLinkDef();
    o->setClassRecord(record);
    return o;
}

CError* CAudioProcessLinkDef::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    const CString src = getAttributeString("src");
    if (src.isEmpty())
        return MQD_ERROR(fullName(), "@mqdstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
    const CString dst = getAttributeString("dst");
    if (dst.isEmpty())
        return MQD_ERROR(fullName(), "@mqdstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");
    splitEnd(src, m_srcName, m_srcPort);
    if (m_srcPort < 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute "
                         "value '%1' specified.",
                         src);
    // Reached by a text such as "/1", whose port is valid but whose name is empty.
    if (m_srcName.isEmpty())
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' attribute "
            "value '%1' specified.",
            src);
    splitEnd(dst, m_dstName, m_dstPort);
    if (m_dstPort < 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute "
                         "value '%1' specified.",
                         dst);
    if (m_dstName.isEmpty())
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' attribute "
            "value '%1' specified.",
            dst);
    const CString state = getAttributeString("state-id");
    bool ok = false;
    const int32_t id = state.toInt(-1, &ok);
    // An absent or non-numeric state becomes -1, the group of links that belong to no state. "-2"
    // does parse, so the check below can report it.
    m_stateId = ok ? id : -1;
    if (m_stateId < -1)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.", state);
    m_bypassStateIds.clear();
    CStringArray pieces;
    // "3 x -1 5" yields 3 and 5. Negative ids are skipped because -1 stands for no state.
    getAttributeString("bypass-state-id").split(pieces, ' ', true);
    for (const CString* piece : pieces) {
        bool good = false;
        const int32_t v = piece->toInt(-1, &good);
        if (good && v >= 0) m_bypassStateIds.append(v);
    }
    return nullptr;
}

} // namespace mqd
