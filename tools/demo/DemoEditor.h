// The editor's picture for the demonstration: an instance made in this process as the plug-in
// library makes it, fed the demo's signal in host blocks while its editor is open on the headless
// screen and idled as a host idles it, so that the main window shows the meters at the readings
// the end of the signal left; then the main window's pixels are written as a PNG.
#pragma once

#include <string>
#include <vector>

namespace mqddemo {

struct EditorPicture {
    std::string error; // empty when the picture was written
    int width = 0, height = 0;
    int colours = 0; // distinct colours in the picture
    // Each level meter of the main window (its object name) and its combined level in dB
    // ("sum-value") after the signal; empty when the window has no meters.
    std::vector<std::pair<std::string, double>> meters;
    // Whether the picture differs from the one the editor showed before any sound.
    bool changedBySound = false;
};

// `stereo`: interleaved left and right at `rate` Hz, processed through the first two inputs of a
// stereo host in blocks of `block` frames.
EditorPicture writeEditorPicture(const std::vector<float>& stereo, int rate, int block,
                                 const std::string& pngPath);

} // namespace mqddemo
