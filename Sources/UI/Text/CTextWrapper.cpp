/*
 * Stores a text's paragraphs and settings and turns them into a vertical stack of lines. Edits and
 * setters mostly just record what has gone out of date; updateLayout then works in two stages,
 * first wrapping the recorded paragraphs or all of them, then stacking the lines, linking each to
 * its neighbours and entering it in the line map. Queries that depend on positions run
 * updateLayout first. Lines carry their paragraph's index, so inserting and removing renumber the
 * lines that follow.
 */
#include "UI/Text/CTextWrapper.h"

#include <cmath>

#include "Core/CError.h"
#include "Gfx/CFont.h"
#include "UI/Layout/CViewArea.h"
#include "Gfx/CFontObject.h"

namespace mqd {

namespace {

// The tolerance is absolute: it joins neighbouring doubles only below 2, and from 2 upwards the
// test amounts to exact equality.
constexpr double kSame = 2.220446049250313e-16; // 2^-52

bool sameDouble(double a, double b) {
    return std::fabs(a - b) <= kSame;
}

} // namespace

CTextWrapper::CTextWrapper(CTextWrapperOwner* ownerView) : owner(ownerView) {}

// lineMap is declared before paragraphs and so is destroyed after them; emptying it first means it
// holds no pointers to lines while those go.
CTextWrapper::~CTextWrapper() {
    lineMap.clear();
}

// --- paragraphs ---------------------------------------------------------------------------------------

int32_t CTextWrapper::addParagraph(const CString& text) {
    paragraphs.append(new CTextParagraph());
    const int32_t index = paragraphs.count() - 1;
    setParagraphText(index, text);
    return index;
}

void CTextWrapper::insertParagraph(int32_t index, const CString& text) {
    if (index < 0 || index > paragraphs.count()) index = paragraphs.count();
    paragraphs.insertAt(index, new CTextParagraph());
    setParagraphText(index, text);
    // The paragraphs behind the new one moved up by one, and their lines carry the index that
    // paragraphOf reads.
    for (int32_t p = index + 1; p < paragraphs.count(); p++)
        for (CTextLine* line : paragraphs[p]->lines)
            line->paragraph = p;
    lineMapStale = true;
}

// The remaining paragraphs keep their wrapping and only need stacking again, so nothing is added
// to the dirty list.
void CTextWrapper::removeParagraph(int32_t index) {
    if (index < 0 || index >= paragraphs.count()) return;
    paragraphs.removeAt(index);
    for (int32_t p = index; p < paragraphs.count(); p++)
        for (CTextLine* line : paragraphs[p]->lines)
            line->paragraph = p;
    // The lines of the removed paragraph are gone: the map must not be read before it is rebuilt.
    lineMap.clear();
    lineMapStale = true;
}

void CTextWrapper::removeAllParagraphs() {
    while (!paragraphs.isEmpty())
        paragraphs.removeAt(paragraphs.count() - 1);
    dirtyParagraphs.clear();
    lineMap.clear();
    lineMapStale = true;
    rewrapAll = true;
}

void CTextWrapper::setParagraphText(int32_t index, const CString& text) {
    CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    if (p == nullptr) return;
    p->isDisabled = false;
    p->text = text;
    const CString mark(kNotAvailableMark);
    // The mark goes before the length is checked, so it does not count towards the limit: with a
    // maximum of 3, "[N/A]abcd" becomes a disabled paragraph holding "abc".
    if (p->text.length() >= mark.length() && p->text.substring(0, mark.length()) == mark) {
        p->isDisabled = true;
        p->text = p->text.substring(mark.length());
    }
    if (maxParagraphLength > 0 && p->text.length() > maxParagraphLength)
        p->text.resize(maxParagraphLength, true);
    dirtyParagraphs.append(index);
}

bool CTextWrapper::updateParagraphText(int32_t index, const CString& text) {
    CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    if (p == nullptr) return false;
    if (p->text == text) return false;
    setParagraphText(index, text);
    return true;
}

const CTextParagraph& CTextWrapper::getParagraph(int32_t index) {
    updateLayout();
    CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    return p != nullptr ? *p : emptyParagraph;
}

bool CTextWrapper::isRuleParagraph(int32_t index) const {
    const CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    return p != nullptr && p->text == kRuleParagraph;
}

bool CTextWrapper::isParagraphDisabled(int32_t index) const {
    const CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    return p != nullptr && p->isDisabled;
}

void CTextWrapper::updateLayout() {
    // An empty text gets one empty paragraph unless allowNoParagraphs is set, so paragraph 0
    // exists for the code that follows.
    if (paragraphs.isEmpty() && !allowNoParagraphs) addParagraph(CString());
    if (rewrapAll) {
        rewrapAll = false;
        for (int32_t i = 0; i < paragraphs.count(); i++)
            wrapParagraph(i);
    } else {
        for (int32_t i = 0; i < dirtyParagraphs.count(); i++)
            wrapParagraph(dirtyParagraphs[i]);
    }
    dirtyParagraphs.clear();
    // Line positions, widestLine and textHeight are worked out only past this point, so whatever
    // moves a line must leave lineMapStale set.
    if (!lineMapStale) return;
    lineMapStale = false;
    lineMap.clear();
    widestLine = 0.0;
    double y = 0.0;
    CTextLine* previous = nullptr;
    bool anyLine = false;
    for (int32_t i = 0; i < paragraphs.count(); i++) {
        CTextParagraph* p = paragraphs[i];
        if (i > 0) y += paragraphSpacing;
        p->top = roundNearest(y);
        p->height = 0.0;
        for (CTextLine* line : p->lines) {
            line->prev = previous;
            line->next = nullptr;
            if (previous != nullptr) previous->next = line;
            previous = line;
            // Only the stored value is rounded, not the running y, so errors do not add up:
            // heights of 10.4 put three lines at 0, 10 and 21, where adding rounded heights would
            // give 20.
            line->y = roundNearest(y);
            line->top = y;
            lineMap.set(y, line);
            p->height += line->height;
            if (line->width > widestLine) widestLine = line->width;
            y += line->height;
            anyLine = true;
        }
    }
    textHeight = anyLine ? y : ascent + descent;
    // Centring shifts paragraph tops and drawing positions but not line->top or the map's keys. A
    // view of 100 with text of 40 gives a shift of 30, and text taller than the view a negative
    // one. The positions were computed afresh above, so the shift does not accumulate.
    if (topAligned == 0) {
        const double c = (viewHeight - textHeight) * 0.5;
        for (CTextParagraph* p : paragraphs) {
            p->top += c;
            for (CTextLine* line : p->lines)
                line->y = roundNearest(line->y + c);
        }
    }
}

void CTextWrapper::getContentSize(double& width, double& height) {
    updateLayout();
    width = widestLine;
    height = textHeight;
}

void CTextWrapper::setMarkedParagraph(int32_t index) {
    if (index == markedParagraph) return;
    if (dirtyParagraphs.indexOf(markedParagraph) < 0) dirtyParagraphs.append(markedParagraph);
    markedParagraph = index;
    if (dirtyParagraphs.indexOf(index) < 0) dirtyParagraphs.append(index);
    if (owner != nullptr) owner->requestTextAreaUpdate();
}

CError* CTextWrapper::setFontObject(const CFontObject* fontObject) {
    if (fontObject == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
    // The maxima below start from zero, or a taller font bound earlier would go on setting the
    // metrics.
    ascent = descent = capHeight = 0.0;
    const double s = layoutUIScale();
    const CFont* regular = fontObject->font(CFontObject::kRegular);
    // Styles a font lacks fall back to its regular style; without that one the text shows nothing.
    if (regular == nullptr) writeTraceLineFor(fontObject->fullName(), "Font not found <regular>");
    for (int32_t slot = 0; slot < 5; slot++) {
        const CFont* f = fontObject->font(slot);
        if (f == nullptr) f = regular;
        if (f != fonts[slot]) {
            fonts[slot] = f;
            rewrapAll = true;
            // The height of a text without lines follows the metrics too.
            lineMapStale = true;
        }
        if (f == nullptr) continue;
        // Each style is scaled and rounded before the largest is taken: at scale 1.25 an ascent of
        // 11 becomes 14 and a capOffset of 3 becomes 4, giving a capHeight of 10.
        const double a = roundNearest(f->ascent * s), d = roundNearest(f->descent * s),
                     t = roundNearest(f->capOffset * s);
        ascent = std::max(ascent, a);
        descent = std::max(descent, d);
        capHeight = std::max(capHeight, a - t);
    }
    return nullptr;
}

CTextLine* CTextWrapper::findLineAt(double y, bool includeRule) {
    // Written this way round, the test turns away NaN as well as negative values.
    if (!(y >= 0.0)) return nullptr;
    updateLayout();
    // The entry with the greatest top not above y.
    auto* node = lineMap.lowerBound(y);
    // With keys 0, 20 and 40, y 25 finds 40 and steps back to 20, y 20 keeps its own entry, and y
    // 50 finds none and takes the last.
    if (node == nullptr || node->key > y) node = node != nullptr ? lineMap.prev(node) : lineMap.lastEntry();
    if (node == nullptr) return nullptr;
    CTextLine* line = node->value;
    // The map's keys are the tops before vertical centring: compare in the same space.
    const double top = node->key;
    // The bottom edge is excluded, and a y in the spacing between paragraphs belongs to no line.
    if (!(y >= top && y < top + line->height)) return nullptr;
    if (!includeRule && isRuleParagraph(line->paragraph)) return nullptr;
    return line;
}

CTextLine* CTextWrapper::firstLine() {
    updateLayout();
    auto* node = lineMap.firstEntry();
    return node != nullptr ? node->value : nullptr;
}

// --- settings -----------------------------------------------------------------------------------------

void CTextWrapper::setWrapped(bool wrapped) {
    if (wrapped == isWrapped) return;
    isWrapped = wrapped;
    rewrapAll = true;
}

void CTextWrapper::setAlignment(int32_t value) {
    if (value == alignment) return;
    alignment = value;
    rewrapAll = true;
}

void CTextWrapper::setTopAligned(int32_t value) {
    if (value == topAligned) return;
    topAligned = value;
    rewrapAll = true;
}

void CTextWrapper::setWidth(double width) {
    if (sameDouble(width, viewWidth)) return;
    viewWidth = width;
    rewrapAll = true;
}

void CTextWrapper::setHeight(double height) {
    if (sameDouble(height, viewHeight)) return;
    viewHeight = height;
    rewrapAll = true;
}

void CTextWrapper::setLineSpacing(double spacing) {
    if (sameDouble(spacing, lineSpacing)) return;
    // The lines keep their runs; their heights carry the spacing and their positions move.
    const double delta = spacing - lineSpacing;
    lineSpacing = spacing;
    // Each height already includes the former spacing, so adding the difference is enough: going
    // from 2 to 5 turns 18 into 21.
    for (CTextParagraph* p : paragraphs)
        for (CTextLine* line : p->lines)
            line->height += delta;
    lineMapStale = true;
}

void CTextWrapper::setParagraphSpacing(double spacing) {
    if (sameDouble(spacing, paragraphSpacing)) return;
    paragraphSpacing = spacing;
    lineMapStale = true;
}

void CTextWrapper::setAcceptChars(const CString& text) {
    acceptChars.clear();
    if (text.isEmpty()) return;
    int32_t largest = 0;
    for (int32_t i = 0; i < text.length(); i++)
        largest = std::max<int32_t>(largest, text.charAt(i));
    // One entry for each code up to the largest: "09" (codes 48 and 57) gives 58 entries with two
    // set, and acceptsChar refuses anything beyond the table.
    acceptChars.resize(largest + 1);
    for (int32_t i = 0; i <= largest; i++)
        acceptChars[i] = 0;
    for (int32_t i = 0; i < text.length(); i++)
        acceptChars[text.charAt(i)] = 1;
}

bool CTextWrapper::acceptsChar(int32_t code) const {
    // No table means no restriction, which is what setAcceptChars leaves for an empty text.
    if (acceptChars.isEmpty()) return true;
    return code >= 0 && code < acceptChars.count() && acceptChars[code] != 0;
}

} // namespace mqd
