// mqd-gfxc: compiles the editor's drawing resources from their sources in Gfx/ into the data-set
// files that are embedded in the plug-in. Every file is written by the run-time writers of the data
// sets (CPalette, CBrushSet, CImageSet, CFont), so what the tool makes is what the readers read.
//
//   mqd-gfxc palette SOURCE.txt OUTPUT.pal
//   mqd-gfxc brushes SOURCE.txt OUTPUT.bs
//   mqd-gfxc font SOURCE.txt NAME TYPEFACE_DIR OUTPUT.fnt
//   mqd-gfxc imageset MANIFEST.txt OUTPUT.is
//   mqd-gfxc --each LIST.txt
//
// --each runs every line of LIST.txt (the arguments of one invocation, separated by tabs) as that
// invocation would run alone, and writes one line for each to standard output: its exit status, a
// tab, and what it would have written to standard error (line breaks as spaces). The checks run
// their table of damaged sources through it: one process instead of one for each source.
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
#include "Gfx/CBrushSet.h"
#include "Gfx/CColor.h"
#include "Gfx/CFont.h"
#include "Gfx/CImageSet.h"
#include "Gfx/CPalette.h"
#include "tools/common/EachInvocation.h"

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

int usage(std::ostream& err) {
    err << "usage: mqd-gfxc palette SOURCE OUTPUT\n"
           "       mqd-gfxc brushes SOURCE OUTPUT\n"
           "       mqd-gfxc font SOURCE NAME TYPEFACE_DIR OUTPUT\n"
           "       mqd-gfxc imageset MANIFEST OUTPUT\n"
           "       mqd-gfxc --each LIST\n";
    return 2;
}

// One invocation: the arguments after the program's name; messages go to `err`.
int run(const std::vector<std::string>& args, std::ostream& err) {
    if (args.empty()) return usage(err);
    const std::string& kind = args[0];
    const size_t n = args.size();
    try {
        if (kind == "palette" && n == 3) {
            CPalette palette;
            gfxc::buildPalette(args[1], palette);
            save(palette, args[2]);
        } else if (kind == "brushes" && n == 3) {
            CBrushSet set;
            gfxc::buildBrushes(args[1], set);
            save(set, args[2]);
        } else if (kind == "font" && n == 5) {
            CFont font;
            gfxc::buildFont(args[1], args[2], args[3], font);
            save(font, args[4]);
        } else if (kind == "imageset" && n == 3) {
            CImageSet set;
            gfxc::buildImageSet(args[1], set);
            save(set, args[2]);
        } else {
            return usage(err);
        }
    } catch (const Failure& f) {
        err << "mqd-gfxc: " << f.message << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--each")
        return mqdtools::runEachInvocation("mqd-gfxc", argv[2], run);
    std::vector<std::string> args(argv + 1, argv + argc);
    return run(args, std::cerr);
}
