// mqd-gfxc: compiles the editor's drawing resources from their sources in Gfx/ into the data-set
// files that are embedded in the plug-in. Every file is written by the run-time writers of the data
// sets (CPalette, CBrushSet, CImageSet, CFont), so what the tool makes is what the readers read.
//
//   mqd-gfxc palette SOURCE.txt OUTPUT.pal
//   mqd-gfxc brushes SOURCE.txt OUTPUT.bs
//   mqd-gfxc font SOURCE.txt NAME TYPEFACE_DIR OUTPUT.fnt
//   mqd-gfxc imageset MANIFEST.txt OUTPUT.is
//
// The sources are line-oriented text; '#' starts a comment, blank lines are skipped. The output is
// a pure function of the sources (and, for fonts, of the typeface file and FreeType).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "GfxSources.h"
#include "Other/CBrushSet.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"

using namespace mqd;
using gfxc::Failure;
using gfxc::Line;

namespace {

// Writes the set into memory with its own writer, then stores the bytes in the file.
void save(CDataSet& set, const std::string& path) {
    CMemoryWriteBuffer out;
    if (CError* e = set.write(out)) {
        CString text;
        CError::takeText(e, text, true);
        text.toNarrow();
        throw Failure{"writing " + path + ": " + text.narrowText()};
    }
    CByteBuffer data;
    out.takeData(data, true);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!file) throw Failure{"cannot write " + path};
}

int usage() {
    std::cerr << "usage: mqd-gfxc palette SOURCE OUTPUT\n"
                 "       mqd-gfxc brushes SOURCE OUTPUT\n"
                 "       mqd-gfxc font SOURCE NAME TYPEFACE_DIR OUTPUT\n"
                 "       mqd-gfxc imageset MANIFEST OUTPUT\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string kind = argv[1];
    try {
        if (kind == "palette" && argc == 4) {
            CPalette palette;
            gfxc::buildPalette(argv[2], palette);
            save(palette, argv[3]);
        } else if (kind == "brushes" && argc == 4) {
            CBrushSet set;
            gfxc::buildBrushes(argv[2], set);
            save(set, argv[3]);
        } else if (kind == "font" && argc == 6) {
            CFont font;
            gfxc::buildFont(argv[2], argv[3], argv[4], font);
            save(font, argv[5]);
        } else if (kind == "imageset" && argc == 4) {
            CImageSet set;
            gfxc::buildImageSet(argv[2], set);
            save(set, argv[3]);
        } else {
            return usage();
        }
    } catch (const Failure& f) {
        std::cerr << "mqd-gfxc: " << f.message << "\n";
        return 1;
    }
    return 0;
}
