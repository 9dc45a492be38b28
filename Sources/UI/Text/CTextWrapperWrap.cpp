// The line breaker: one pass over a paragraph's laid-out text that reads the markup, takes every
// visible character's glyph from the font of the current style, breaks lines at spaces when the
// text wraps, and aligns each line.
#include <algorithm>

#include "Gfx/CFont.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSetObject.h"
#include "UI/Text/CTextWrapper.h"

namespace mqd {

namespace {

const CImageLayer* firstLayer(const CImage* image) {
    return image != nullptr ? image->layers.valueAt(0, nullptr) : nullptr;
}

// The state of the line being collected.
struct LineState {
    CArray<CTextRun, 1> runs;
    double contentWidth = 0.0;
    double endWidth = 0.0;
    double height = 0.0;
    double shiftY = 0.0;
    int32_t spaces = 0;
    int32_t firstChar = 0;
    int32_t lastSpaceRun = -1; // the index of the line's last space run, -1 none
    bool rule = false;
};

// The image of an "IMG=object#range:name" tag word, and its name; null when the tag names no image.
const CImage* imageOfTag(const CString& word, CString& imageName, bool& isRule) {
    CStringArray pieces;
    word.substring(4).split(pieces, ':', true);
    if (pieces.isEmpty()) return nullptr;
    CStringArray reference;
    pieces[0]->split(reference, '#', true);
    if (reference.isEmpty()) return nullptr;
    const CString range = reference.count() > 1 ? *reference[1] : CString();
    const CImage* image = CImageSetObject::findImageRange(*reference[0], range, true);
    if (image == nullptr) return nullptr;
    imageName = pieces.count() > 1 ? *pieces[1] : CString();
    isRule = *reference[0] == "is.button" && range == "HR";
    return image;
}

} // namespace

void CTextWrapper::layOutLine(CTextParagraph& paragraph, int32_t index, CArray<CTextRun, 1>& runs,
                              double lineHeight, int32_t firstChar, double shiftY, double width, bool rule,
                              bool wrapped, int32_t spaces) {
    auto* line = new CTextLine();
    line->runs = runs;
    line->height = lineHeight + lineSpacing;
    line->firstChar = firstChar;
    line->paragraph = index;
    line->shiftY = shiftY;
    line->width = width;
    if (!rule) {
        const double available = viewWidth - leftBorder - rightBorder;
        switch (alignment) {
        case 1:
            line->x = leftBorder;
            break;
        case 2:
            line->x = viewWidth - 2.0 - rightBorder - width;
            break;
        case 3:
            line->x = leftBorder;
            if (wrapped && spaces > 0) line->extraSpace = (available - width) / spaces;
            break;
        default:
            line->x = (viewWidth - width) * 0.5;
            break;
        }
        // Text the user does not edit, on a line that is not broken and does not fit, shows its
        // start whatever the alignment (an edited line slides with the caret instead).
        if (isEllipsized && !isWrapped && width > available) {
            line->x = leftBorder;
            markEllipsis(*line, available);
        }
    }
    paragraph.lines.append(line);
}

void CTextWrapper::markEllipsis(CTextLine& line, double available) {
    const CFont* font = fonts[3];
    const CImage* dot = font != nullptr && int64_t('.') < font->images.count() ? font->imageAt('.') : nullptr;
    const CImageLayer* layer = firstLayer(dot);
    if (layer == nullptr) return;
    const double dots = 3.0 * layer->box.advance;
    double used = 0.0;
    int32_t kept = 0;
    for (; kept < line.runs.count(); kept++) {
        const CTextRun& run = line.runs[kept];
        const double advance = run.advance + (run.isSpace ? line.extraSpace : 0.0);
        if (used + advance + dots > available) break;
        used += advance;
    }
    // Spaces before the dots are left out.
    while (kept > 0 && line.runs[kept - 1].isSpace)
        kept--;
    line.ellipsisRun = kept;
    line.ellipsisDot = dot;
}

// One pass of the line breaker over a paragraph's laid-out text: the styles the markup has set so
// far, the line being collected, and where its last space was (the line breaks there when a later
// character does not fit).
struct CTextWrapper::ParagraphWrap {
    // The styles of the markup's tags "B", "I", "C1", "C2" and "SUP" (each closed by "/" and its name).
    struct Style {
        bool bold = false, italic = false, accent1 = false, accent2 = false, superscript = false;

        // Sets or clears the style a tag names; false for a word that names none.
        bool apply(const CString& word) {
            struct Tag {
                const char* name;
                bool Style::*flag;
            };
            static const Tag kTags[] = {{"B", &Style::bold},
                                        {"I", &Style::italic},
                                        {"C1", &Style::accent1},
                                        {"C2", &Style::accent2},
                                        {"SUP", &Style::superscript}};
            const bool closing = word.length() > 1 && word.charAt(0) == '/';
            const CString name = closing ? word.substring(1) : word;
            for (const Tag& tag : kTags)
                if (name == tag.name) {
                    this->*tag.flag = !closing;
                    return true;
                }
            return false;
        }
        // The style's font among fonts[]: 0 bold, 1 bold italic, 2 italic, 3 regular, 4 superscript.
        int32_t fontSlot() const { return superscript ? 4 : bold ? (italic ? 1 : 0) : (italic ? 2 : 3); }
        int32_t colorIndex() const { return accent2 ? 2 : accent1 ? 1 : 0; }
    };

    // What stands at one place of the text: a character (10 for a line break and the text's end),
    // or a tag, which may be an inline image.
    struct Item {
        uint32_t c = 0;
        int32_t next = 0; // where the next item starts
        const CImage* image = nullptr;
        bool isImage = false;
        bool isTag = false;
        int32_t nameIndex = -1; // the image's name in the paragraph's image names
        double lift = 0.0;      // from the baseline
    };

    ParagraphWrap(CTextWrapper& wrapper, CTextParagraph& paragraph, int32_t paragraphIndex)
        : w(wrapper), p(paragraph), index(paragraphIndex), text(shownText()), n(text.length()),
          available(w.viewWidth - w.leftBorder - w.rightBorder), snapHeight(w.ascent + w.descent) {
        line.height = text == kRuleParagraph ? 0.0 : w.ascent + w.descent;
    }

    // The text as it is shown: stars for a password, the marked paragraph behind its prefix.
    CString shownText() const {
        CString shown;
        if (w.isPassword) {
            for (int32_t i = 0; i < p.text.length(); i++)
                shown.appendChar('*');
        } else {
            shown = p.text;
        }
        if (index == w.markedParagraph && !w.markerPrefix.isEmpty()) {
            CString marked(w.markerPrefix);
            marked.append(shown);
            shown = marked;
        }
        return shown;
    }

    // An empty paragraph: one line of the font's height, without runs, where the caret stands.
    void layOutEmptyLine() {
        auto* empty = new CTextLine();
        empty->height = w.ascent + w.descent + w.lineSpacing;
        empty->paragraph = index;
        switch (w.alignment) {
        case 1:
        case 3:
            empty->x = w.leftBorder;
            break;
        case 2:
            empty->x = w.viewWidth - 2.0 - w.rightBorder;
            break;
        default:
            empty->x = w.viewWidth * 0.5;
            break;
        }
        p.lines.append(empty);
    }

    void run() {
        for (int32_t k = 0; k <= n;)
            k = step(k);
    }

    // Lays out what stands at k and returns where the next item starts.
    int32_t step(int32_t k) {
        Item item;
        item.c = k < n ? text.charAt(k) : 10;
        item.next = k + 1;
        if (item.c == 32) noteSpace(k);
        if (item.c == '[' && k + 1 < n) readTag(k, item);
        const CImageLayer* layer = item.isImage ? firstLayer(item.image)
                                   : item.isTag ? nullptr
                                                : glyphOf(item);
        if (layer == nullptr) {
            line.endWidth = line.contentWidth;
            if (item.c == 10) endLine(false, item.next);
            return item.next;
        }
        const double advance =
            item.isImage ? (line.rule ? 0.0 : double(layer->box.imageWidth)) : layer->box.advance;
        line.endWidth = line.contentWidth + 1.0 + advance;
        line.contentWidth += advance;
        if (w.isWrapped && line.contentWidth > available) {
            // At a space the line breaks before it, otherwise at its last space run after the
            // first (kept as the runs are added: a long word past the width looked for one at
            // every further character).
            const int32_t breakPoint = item.c == 32             ? line.runs.count()
                                       : line.lastSpaceRun >= 1 ? line.lastSpaceRun
                                                                : 0;
            if (breakPoint > 0) return breakAt(breakPoint);
        }
        appendRun(item, advance, k);
        return item.next;
    }

    // The line as it was at its last space, which begins the next line.
    void noteSpace(int32_t k) {
        lastSpace = k;
        line.spaces++;
        snapEnd = line.endWidth;
        snapHeight = line.height;
        snapShift = line.shiftY;
    }

    // A "[...]" tag at k: a style, a line break or an image; anything else is text.
    void readTag(int32_t k, Item& item) {
        const int32_t close = text.find(']', k + 1);
        if (close <= k) return;
        const CString word = text.substring(k + 1, close - k - 1);
        if (word == "BR") {
            item.c = 10;
            item.isTag = true;
        } else if (word.matchesWildcard(CString("IMG=*"), 0, 0)) {
            item.isTag = readImage(word, item);
        } else {
            item.isTag = style.apply(word);
        }
        if (item.isTag) item.next = close + 1;
    }

    // An "IMG=object#range:name" tag: false where it names no image. An image taller than the line
    // raises it, centred on the capitals; the separator image marks the line as a rule.
    bool readImage(const CString& word, Item& item) {
        CString imageName;
        bool isRule = false;
        item.image = imageOfTag(word, imageName, isRule);
        if (item.image == nullptr) return false;
        const CImageLayer* layer = firstLayer(item.image);
        if (layer == nullptr) return true;
        item.isImage = true;
        const double h = layer->box.height;
        if (!imageName.isEmpty()) {
            p.imageNames.appendNew(imageName);
            item.nameIndex = p.imageNames.count() - 1;
        }
        item.lift = -(w.capHeight + h) * 0.5;
        if (h > line.height) {
            line.height = h;
            line.shiftY = (w.capHeight + h) * 0.5 - w.ascent;
        }
        if (isRule) line.rule = true;
        return true;
    }

    // The glyph of a character in the current style's font; null where the font has none.
    const CImageLayer* glyphOf(Item& item) {
        if (style.superscript) item.lift = -w.capHeight * 0.5;
        const CFont* font = w.fonts[style.fontSlot()];
        if (font == nullptr || item.c < 32 || int64_t(item.c) >= font->images.count()) return nullptr;
        item.image = font->imageAt(int32_t(item.c));
        return firstLayer(item.image);
    }

    // Ends the line at its run breakPoint, back as it was at its last space, and returns where the
    // next line starts: after that space.
    int32_t breakAt(int32_t breakPoint) {
        line.runs.resize(breakPoint);
        line.spaces--;
        line.height = snapHeight;
        line.shiftY = snapShift;
        line.contentWidth = line.endWidth = snapEnd;
        const int32_t next = lastSpace + 1;
        endLine(true, next);
        return next;
    }

    void appendRun(const Item& item, double advance, int32_t k) {
        CTextRun run;
        run.colorIndex = style.colorIndex();
        run.image = item.image;
        run.imageNameIndex = item.nameIndex;
        run.advance = advance;
        run.isGlyph = !item.isImage;
        run.isSpace = !item.isImage && item.c == 32;
        run.charIndex = k;
        run.offsetY = w.ascent + item.lift;
        if (run.isSpace) line.lastSpaceRun = line.runs.count();
        line.runs.append(run);
    }

    // Hands the collected line to the paragraph and starts the next one at `next`.
    void endLine(bool wrapped, int32_t next) {
        w.layOutLine(p, index, line.runs, line.height, line.firstChar, line.shiftY,
                     std::max(line.endWidth, line.contentWidth), line.rule, wrapped, line.spaces);
        line.runs.clear();
        line.lastSpaceRun = -1;
        line.rule = false;
        line.contentWidth = line.endWidth = 0.0;
        line.spaces = 0;
        line.shiftY = 0.0;
        line.height = w.ascent + w.descent;
        line.firstChar = next;
    }

    CTextWrapper& w;
    CTextParagraph& p;
    const int32_t index;
    const CString text;
    const int32_t n;
    const double available;
    Style style;
    LineState line;
    int32_t lastSpace = -1;
    double snapEnd = 0.0, snapShift = 0.0, snapHeight;
};

void CTextWrapper::wrapParagraph(int32_t index) {
    CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    if (p == nullptr) return;
    p->imageNames.clear();
    p->lines.clear();
    lineMapStale = true;
    if (isWrapped && viewWidth - leftBorder - rightBorder < 1.0) return;
    ParagraphWrap wrap(*this, *p, index);
    if (wrap.n == 0)
        wrap.layOutEmptyLine();
    else
        wrap.run();
}

} // namespace mqd
