// The font builder: renders the glyphs of a typeface with FreeType at every UI scale.
//
//   charset RANGE...        character codes, "A" or "A-B" (decimal), in any order
//   font NAME TYPEFACE PIXELS ASCENT DESCENT CAPOFFSET
//
// PIXELS is the em size at scale 1 (may be fractional); the metrics are stored as written. Every
// glyph is one mask layer (format 1) whose box is placed relative to the pen on the baseline, whose
// cell is the advance by ascent + descent, and whose advance is the pen advance, all at the scale.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <set>

#include "Core/CString.h"
#include "GfxSources.h"
#include "Gfx/CFont.h"

using namespace mqd;

namespace gfxc {

namespace {

struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeType() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

} // namespace

void buildFont(const std::string& source, const std::string& name, const std::string& typefaceDir,
               CFont& font) {
    std::set<int> codes;
    const Line* chosen = nullptr;
    const std::vector<Line> lines = readSource(source);
    for (const Line& line : lines) {
        const std::string& what = line.words[0];
        if (what == "charset") {
            for (size_t i = 1; i < line.words.size(); i++) {
                int a = 0, b = 0;
                const std::string& w = line.words[i];
                const int n = std::sscanf(w.c_str(), "%d-%d", &a, &b);
                if (n == 1) b = a;
                if (n < 1 || a < 32 || b < a || b > CImageSet::kMaxIndex)
                    line.fail("bad code range '" + w + "'");
                for (int c = a; c <= b; c++)
                    codes.insert(c);
            }
        } else if (what == "font") {
            if (line.word(1) == name) chosen = &line;
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
    if (chosen == nullptr) throw Failure{source + ": no font '" + name + "'"};
    const Line& line = *chosen;
    const std::string typeface = typefaceDir + "/" + line.word(2);
    const double pixels = line.number(3);
    font.ascent = line.integer(4);
    font.descent = line.integer(5);
    font.capOffset = line.integer(6);
    if (pixels < 2 || pixels > 200) line.fail("pixel size out of range");

    FreeType ft;
    if (FT_Init_FreeType(&ft.library) != 0) throw Failure{"FreeType does not start"};
    if (FT_New_Face(ft.library, typeface.c_str(), 0, &ft.face) != 0) line.fail("cannot open " + typeface);

    font.images.resizeWithNulls(*codes.rbegin() + 1);
    for (int code : codes)
        font.images[code] = new CImage();
    for (double scale : kScales) {
        if (FT_Set_Char_Size(ft.face, 0, FT_F26Dot6(std::lround(pixels * scale * 64)), 72, 72) != 0)
            line.fail("FreeType refuses the size");
        const int cellHeight = int(std::lround((font.ascent + font.descent) * scale));
        for (int code : codes) {
            const FT_UInt index = FT_Get_Char_Index(ft.face, FT_ULong(code));
            if (index == 0) line.fail(typeface + " has no glyph for code " + std::to_string(code));
            if (FT_Load_Glyph(ft.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
                line.fail("FreeType cannot render code " + std::to_string(code));
            const FT_GlyphSlot slot = ft.face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0)
                line.fail("unexpected bitmap kind for code " + std::to_string(code));
            const int width = int(bitmap.width), height = int(bitmap.rows);
            // Mask pixels: coverage in the alpha byte; the encoder keeps only the alpha.
            std::vector<uint8_t> source(size_t(width) * height * 4, 0);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    source[(size_t(y) * width + x) * 4 + 3] = bitmap.buffer[y * bitmap.pitch + x];
            const double advance = double(slot->advance.x) / 64.0;
            const int cellWidth = int(std::lround(advance));
            auto& layers = font.images[code]->layers;
            if (layers.isEmpty()) layers.append(new CImageLayer());
            layers[0]->encode(scale, 0, source.data(), width, height, 32, slot->bitmap_left,
                              -slot->bitmap_top, cellWidth - width, cellHeight - height, advance, 1, true);
        }
    }
}

} // namespace gfxc
