// Builders of mqd-gfxc: each reads one kind of source and fills a data set through its authoring
// fields (colours, brush variants, image-layer variants), ready for the set's writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mqd {
class CBrushSet;
class CFont;
class CImageSet;
class CPalette;
} // namespace mqd

namespace gfxc {

struct Failure {
    std::string message;
};

// One line of a source, split into words; "quoted words" may hold blanks.
struct Line {
    std::string file;
    int lineNo = 0;
    std::vector<std::string> words;

    [[noreturn]] void fail(const std::string& what) const;
    const std::string& word(size_t i) const;
    double number(size_t i) const;
    int integer(size_t i) const;
};

// Reads a source file into its non-empty lines; "include FILE" (relative to the including file)
// splices in the lines of another source.
std::vector<Line> readSource(const std::string& path);

// The UI scales every variant is made for.
inline constexpr double kScales[] = {0.8, 1.0, 1.25};

void buildPalette(const std::string& source, mqd::CPalette& palette);
void buildBrushes(const std::string& source, mqd::CBrushSet& set);
void buildFont(const std::string& source, const std::string& name, const std::string& typefaceDir,
               mqd::CFont& font);
// Reads a PNG source into 32-bit pixels for a layer of the format (1, 2 or 4).
std::vector<uint8_t> readPng(const std::string& path, int format, int& width, int& height);

void buildImageSet(const std::string& manifest, mqd::CImageSet& set);

} // namespace gfxc
