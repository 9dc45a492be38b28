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

void CTextWrapper::wrapParagraph(int32_t index) {
    CTextParagraph* p = paragraphs.valueAt(index, nullptr);
    if (p == nullptr) return;
    p->imageNames.clear();
    p->lines.clear();
    lineMapStale = true;
    const double available = viewWidth - leftBorder - rightBorder;
    if (isWrapped && available < 1.0) return;

    CString text;
    if (isPassword) {
        for (int32_t i = 0; i < p->text.length(); i++)
            text.appendChar('*');
    } else {
        text = p->text;
    }
    if (index == markedParagraph && !markerPrefix.isEmpty()) {
        CString marked(markerPrefix);
        marked.append(text);
        text = marked;
    }
    const int32_t n = text.length();
    if (n == 0) {
        auto* line = new CTextLine();
        line->height = ascent + descent + lineSpacing;
        line->paragraph = index;
        switch (alignment) {
        case 1:
        case 3:
            line->x = leftBorder;
            break;
        case 2:
            line->x = viewWidth - 2.0 - rightBorder;
            break;
        default:
            line->x = viewWidth * 0.5;
            break;
        }
        p->lines.append(line);
        return;
    }

    bool bold = false, italic = false, accent1 = false, accent2 = false, superscript = false;
    LineState line;
    line.height = text == kRuleParagraph ? 0.0 : ascent + descent;
    int32_t lastSpace = -1;
    double snapEnd = 0.0, snapShift = 0.0, snapHeight = ascent + descent;

    auto endLine = [&](bool wrapped, int32_t next) {
        layOutLine(*p, index, line.runs, line.height, line.firstChar, line.shiftY,
                   std::max(line.endWidth, line.contentWidth), line.rule, wrapped, line.spaces);
        line.runs.clear();
        line.lastSpaceRun = -1;
        line.rule = false;
        line.contentWidth = line.endWidth = 0.0;
        line.spaces = 0;
        line.shiftY = 0.0;
        line.height = ascent + descent;
        line.firstChar = next;
    };

    int32_t k = 0;
    while (k <= n) {
        uint32_t c = k < n ? text.charAt(k) : 10;
        if (c == 32) {
            lastSpace = k;
            line.spaces++;
            snapEnd = line.endWidth;
            snapHeight = line.height;
            snapShift = line.shiftY;
        }
        int32_t next = k + 1;
        const CImage* image = nullptr;
        bool isImage = false;
        int32_t nameIndex = -1;
        double lift = 0.0;
        bool isTag = false;

        if (c == '[' && k + 1 < n) {
            const int32_t close = text.find(']', k + 1);
            if (close > k) {
                const CString word = text.substring(k + 1, close - k - 1);
                isTag = true;
                if (word == "B")
                    bold = true;
                else if (word == "/B")
                    bold = false;
                else if (word == "I")
                    italic = true;
                else if (word == "/I")
                    italic = false;
                else if (word == "C1")
                    accent1 = true;
                else if (word == "/C1")
                    accent1 = false;
                else if (word == "C2")
                    accent2 = true;
                else if (word == "/C2")
                    accent2 = false;
                else if (word == "SUP")
                    superscript = true;
                else if (word == "/SUP")
                    superscript = false;
                else if (word == "BR")
                    c = 10;
                else if (word.matchesWildcard(CString("IMG=*"), 0, 0)) {
                    CString imageName;
                    bool isRule = false;
                    image = imageOfTag(word, imageName, isRule);
                    if (image == nullptr) {
                        isTag = false;
                    } else if (const CImageLayer* layer = firstLayer(image)) {
                        isImage = true;
                        const double h = layer->box.height;
                        if (!imageName.isEmpty()) {
                            p->imageNames.appendNew(imageName);
                            nameIndex = p->imageNames.count() - 1;
                        }
                        lift = -(capHeight + h) * 0.5;
                        if (h > line.height) {
                            line.height = h;
                            line.shiftY = (capHeight + h) * 0.5 - ascent;
                        }
                        if (isRule) line.rule = true;
                    }
                } else {
                    isTag = false;
                }
                if (isTag) next = close + 1;
            }
        }

        const CImageLayer* layer = nullptr;
        if (isImage) {
            layer = firstLayer(image);
        } else if (!isTag) {
            if (superscript) lift = -capHeight * 0.5;
            const int32_t slot = superscript ? 4 : bold ? (italic ? 1 : 0) : (italic ? 2 : 3);
            const CFont* font = fonts[slot];
            if (font != nullptr && c >= 32 && int64_t(c) < font->images.count()) {
                image = font->imageAt(int32_t(c));
                layer = firstLayer(image);
            }
        }

        if (layer == nullptr) {
            line.endWidth = line.contentWidth;
            if (c == 10) endLine(false, next);
            k = next;
            continue;
        }

        const double advance =
            isImage ? (line.rule ? 0.0 : double(layer->box.imageWidth)) : layer->box.advance;
        line.endWidth = line.contentWidth + 1.0 + advance;
        line.contentWidth += advance;
        if (isWrapped && line.contentWidth > available) {
            // At a space the line breaks before it, otherwise at its last space run after the
            // first (kept as the runs are added: a long word past the width looked for one at
            // every further character).
            int32_t breakPoint = 0;
            if (c == 32)
                breakPoint = line.runs.count();
            else if (line.lastSpaceRun >= 1)
                breakPoint = line.lastSpaceRun;
            if (breakPoint > 0) {
                line.runs.resize(breakPoint);
                line.spaces--;
                line.height = snapHeight;
                line.shiftY = snapShift;
                line.contentWidth = line.endWidth = snapEnd;
                next = lastSpace + 1;
                endLine(true, next);
                k = next;
                continue;
            }
        }
        CTextRun run;
        run.colorIndex = accent2 ? 2 : accent1 ? 1 : 0;
        run.image = image;
        run.imageNameIndex = nameIndex;
        run.advance = advance;
        run.isGlyph = !isImage;
        run.isSpace = !isImage && c == 32;
        run.charIndex = k;
        run.offsetY = ascent + lift;
        if (run.isSpace) line.lastSpaceRun = line.runs.count();
        line.runs.append(run);
        k = next;
    }
}

} // namespace mqd
