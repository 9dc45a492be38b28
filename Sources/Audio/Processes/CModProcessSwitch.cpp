/*
 * Turns a text list of numbered alternatives into running child processes, in two stages. At
 * initialisation the definition parses each list item into an entry holding a resolved definition
 * and a child name, keyed by index; the first bad item ends this with an error. Later, update
 * passes a change of parameters or routing to rebuild, which rounds the values, looks up the entry
 * and refills the chain inherited from CModProcessSeq. That base parks the children taken out and
 * finds them again by definition, name and element, so the names given here must stay the same
 * from one rebuild to the next.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include "Core/CArray.h"
#include "Core/CError.h"

namespace mqd {

CObject* CModProcessSwitchDef::create(CObjectClassRecord* record) {
    auto* o = new CModProcessSwitchDef();
    o->setClassRecord(record);
    return o;
}

// The map owns its Entry objects, but not the process definitions they point to.
CModProcessSwitchDef::~CModProcessSwitchDef() {
    for (auto& node : m_entries)
        delete node.value;
}

CAudioProcessBase* CModProcessSwitchDef::createProcess() {
    return new CModProcessSwitch();
}

// Gives null for an index that is not in the list; rebuild relies on this to fall back to the
// default index.
const CModProcessSwitchDef::Entry* CModProcessSwitchDef::entry(int32_t index) const {
    auto* n = m_entries.find(index);
    return n ? n->value : nullptr;
}

namespace {

// A non-negative index text: decimal, or hexadecimal after "0x", "0X", "#" or "$".
bool parseIndex(const CString& text, int32_t* out) {
    bool ok = false;
    const int32_t v = text.toInt(0, &ok);
    if (!ok || v < 0) return false;
    *out = v;
    return true;
}

} // namespace

CError* CModProcessSwitchDef::initChilds() {
    if (CError* e = CAudioProcessDefBase::initChilds()) return MQD_ANNOTATE(e, fullName());
    const CString& defChild = getAttributeString(CString("def-child-name"));
    m_defIndex = getAttributeInt(CString("def-index"));
    m_isAllpassBank = getAttributeBool(CString("is-allpass-bank"));
    CStringArray items;
    getAttributeString(CString("process-list")).split(items, ';', true);
    for (int32_t k = 0; k < items.count(); k++) {
        const CString& item = *items[k];
        // The index ends at the first colon, as the path may hold "::" itself:
        // "3:shared::audio.modX=lp" gives index 3, path "shared::audio.modX" and child name "lp".
        const int32_t colon = item.find(':');
        if (colon < 0)
            return MQD_ERROR(
                fullName(),
                "@mqdstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item #%1.",
                CString::fromInt(k));
        const CString indexText = item.substring(0, colon);
        int32_t index = 0;
        if (!parseIndex(indexText, &index))
            return MQD_ERROR(
                fullName(),
                "@mqdstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item #%2.",
                indexText, CString::fromInt(k));
        bool inserted = false;
        auto* node = m_entries.findOrInsert(index, &inserted);
        if (!inserted)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' "
                             "used in item #%2.",
                             indexText, CString::fromInt(k));
        auto* e = new Entry();
        // Stored before the path is looked up, so that the destructor frees the entry even when
        // the lookup fails.
        node->value = e;
        CString path = item.substring(colon + 1);
        const int32_t eq = path.find('=');
        if (eq >= 0) {
            e->childName = path.substring(eq + 1);
            path = path.substring(0, eq);
        }
        // Covers both an item without "=" and one with nothing after it.
        if (e->childName.isEmpty()) e->childName = defChild;
        if (CError* err = findObjectChecked<CAudioProcessDefBase>(e->definition, path))
            return MQD_ANNOTATE(err, fullName());
    }
    return nullptr;
}

void CModProcessSwitch::bindParams() {
    bindParam(0, &m_index, &m_indexChanged);
    bindParam(1, &m_count, &m_countChanged);
}

// Joins the switch's own name and the entry's child name with a dot; with no child name, the child
// bears the switch's name alone.
const CString& CModProcessSwitch::childNameOf(const CModProcessSwitchDef::Entry* entry) {
    bool inserted = false;
    auto* node = m_childNames.findOrInsert(entry, &inserted);
    if (inserted) {
        node->value = m_name ? *m_name : CString();
        if (!entry->childName.isEmpty()) {
            node->value.append(".");
            node->value.append(entry->childName);
        }
    }
    return node->value;
}

void CModProcessSwitch::prepareAhead(int32_t channels) {
    // A switch built ahead (and parked with its owner) holds its chosen children as a switch that
    // has run does when it is parked, so that taking it back only links them.
    if (childCount() == 0) rebuild();
    for (int32_t i = 0; i < childCount(); i++)
        if (CAudioProcessBase* p = child(i).process) p->prepareAhead(channels);
}

void CModProcessSwitch::update() {
    // The flags are a cheap first test: a move from 1.2 to 1.4 gets past it, but rebuild then
    // finds the same rounded index and keeps the children.
    if (!m_indexChanged && !m_countChanged && !m_routingChanged) return;
    rebuild();
}

void CModProcessSwitch::rebuild() {
    const int32_t index = roundHalfAway(getParamValue(m_index, 0.0));
    const int32_t count = roundHalfAway(getParamValue(m_count, 0.0));
    if (index == m_builtIndex && count == m_builtCount) return;
    // Recorded before the lookups below, so values that lead to no entry leave the chain empty and
    // are not tried again until they change.
    m_builtIndex = index;
    m_builtCount = count;
    // Has to come before the inserts: it parks the old children, and insertChild can then take
    // back those that are still wanted.
    removeAll();
    auto* def = dynamic_cast<CModProcessSwitchDef*>(m_definition);
    if (def == nullptr) return;
    const CModProcessSwitchDef::Entry* e = def->entry(index);
    if (e == nullptr) e = def->entry(def->m_defIndex);
    if (e == nullptr) return;
    // A bank covers the elements after this one: element 1 with count 4 gets two children, for
    // elements 2 and 3. The last element gets length 0, so its chain stays empty and its input
    // passes through.
    const int32_t length = def->m_isAllpassBank ? count - m_elementIndex - 1 : 1;
    const CString& name = childNameOf(e);
    for (int32_t i = 0; i < length; i++)
        insertChild(childCount(), name, e->definition,
                    def->m_isAllpassBank ? m_elementIndex + 1 + i : m_elementIndex);
}

// A chain (CModProcessSeq) whose children its index and count choose, in its update only.
bool CModProcessSwitch::runsFromPlan() const {
    return ownPlanClass(typeid(CModProcessSwitch));
}

} // namespace mqd
