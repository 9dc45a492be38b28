/*
 * Plays a stereo signal through an in-process plug-in instance and turns its open editor into a
 * PNG plus a few facts about it. The function takes the host's role: it sets rate and block size,
 * switches processing on, opens the editor on a headless window, then alternates audio blocks with
 * idle calls. Pixels are grabbed once before the sound and once after it, and the two are
 * compared. Meter values are read from the UI tree while the editor is still open. Failures are
 * reported through the result's error text, which stays empty on success.
 */
#include "DemoEditor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "tools/common/RealTimeHost.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "Platform/Window.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Windows/CWindowRenderer.h"
#include "tools/common/PngFile.h"

namespace mqddemo {

namespace {

using namespace mqd;


// Walks the tree depth first, so a meter comes before any meters beneath it. The starting object
// must not be null; null children are skipped.
void collectMeters(CObject* object, std::vector<std::pair<std::string, double>>& out) {
    if (auto* meter = dynamic_cast<CLevelMeterBase*>(object)) {
        CString name(meter->fullName());
        name.toNarrow();
        out.push_back({std::string(name.narrowText(), size_t(name.length())),
                       meter->getAttributeDouble(CString("sum-value"))});
    }
    for (int32_t i = 0; i < object->childCount(); i++)
        if (CObject* c = object->child(i)) collectMeters(c, out);
}

// Takes the error over, so the caller must not use it afterwards; gives an empty string when no
// text can be had.
std::string textOf(CError* e) {
    CString text;
    if (!CError::takeText(e, text, true)) return std::string();
    text.toNarrow();
    return std::string(text.narrowText(), size_t(text.length()));
}

} // namespace

EditorPicture writeEditorPicture(const std::vector<float>& stereo, int rate, int block,
                                 const std::string& pngPath) {
    EditorPicture result;
    prepareVstLayer();
    if (!appEnsureStarted()) {
        result.error = "the application did not start";
        return result;
    }
    if (platform::openDisplay(platform::DisplayKind::Headless) != 0) {
        result.error = "no headless screen";
        return result;
    }
    auto* plugin = new CAudioWrapperVST(&mqdtools::realTimeHostCallback);
    if (CError* e = static_cast<CAudioWrapper*>(plugin)->init()) {
        result.error = "the instance did not start: " + textOf(e);
        delete plugin;
        platform::closeDisplay();
        return result;
    }
    AEffect* effect = plugin->getAeffect();
    auto call = [effect](VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, 0, value, ptr, opt);
    };
    call(effSetSampleRate, 0, nullptr, float(rate));
    call(effSetBlockSize, block);
    call(effMainsChanged, 1);
    call(effStartProcess);

    // If the plug-in leaves the rectangle null, both sizes become 0 and the editor is not opened,
    // though the parent window is still made at 1 by 1.
    ERect* rect = nullptr;
    call(effEditGetRect, 0, &rect);
    const int32_t w = rect != nullptr ? rect->right - rect->left : 0,
                  h = rect != nullptr ? rect->bottom - rect->top : 0;
    const std::uint64_t parent =
        platform::headless::createForeignWindow({0, 0, std::max(w, 1), std::max(h, 1)});
    CWindowRenderer* renderer = nullptr;
    if (w > 0 && h > 0 && call(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(parent))) == 1) {
        CObject* ui = static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot();
        renderer =
            ui != nullptr
                ? dynamic_cast<CWindowRenderer*>(ui->findObject(CString("ui.main-window.window-renderer")))
                : nullptr;
    }
    if (renderer == nullptr) {
        result.error = "the editor did not open";
    } else {
        // The playing time of one block: 512 frames at 48000 Hz give 10666 microseconds.
        const auto period = std::chrono::microseconds(int64_t(1e6 * block / rate));
        // Each grab overwrites the size in the result, so the last one gives the size the PNG is
        // written with.
        auto grab = [&](std::vector<std::uint32_t>& pixels) {
            std::int32_t fw = 0, fh = 0;
            platform::headless::framebuffer(renderer->windowHandle, pixels, fw, fh);
            result.width = fw;
            result.height = fh;
        };
        for (int i = 0; i < 4; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            call(effEditIdle);
        }
        std::vector<std::uint32_t> silent, pixels;
        grab(silent);

        // The signal through the first two inputs; the other inputs are silent. The last half
        // second goes at the pace of a host playing it, with an idle call after every block, so
        // the meters follow it as they would on a track.
        std::vector<std::vector<float>> in(size_t(effect->numInputs), std::vector<float>(size_t(block))),
            out(size_t(effect->numOutputs), std::vector<float>(size_t(block)));
        // These point into the channel buffers above, which must not be resized while the loop
        // runs.
        std::vector<float*> ins, outs;
        for (auto& c : in)
            ins.push_back(c.data());
        for (auto& c : out)
            outs.push_back(c.data());
        // With 288000 frames at 48000 Hz, pacing starts from frame 264000; in blocks of 512 the
        // first paced one starts at 264192. A signal of half a second or less is paced throughout.
        const size_t frames = stereo.size() / 2,
                     paced = frames > size_t(rate / 2) ? frames - size_t(rate / 2) : 0;
        for (size_t start = 0, n = 0; start < frames; start += size_t(block), n++) {
            for (size_t c = 0; c < in.size(); c++)
                for (size_t i = 0; i < size_t(block); i++) {
                    // Only meaningful for the first two channels; the test on c below keeps other
                    // channels from reading it. Past the end of the signal the block is filled up
                    // with zeros.
                    const size_t at = (start + i) * 2 + c;
                    in[c][i] = c < 2 && start + i < frames ? stereo[at] : 0.0f;
                }
            effect->processReplacing(effect, ins.data(), outs.data(), block);
            if (start >= paced) {
                std::this_thread::sleep_for(period);
                call(effEditIdle);
            } else if (n % 8 == 0) {
                call(effEditIdle);
            }
        }
        call(effEditIdle);
        grab(pixels);
        collectMeters(renderer->parent(), result.meters);
        std::set<std::uint32_t> colours(pixels.begin(), pixels.end());
        result.colours = int(colours.size());
        // Compares whole buffers, so a change of size counts as a change too.
        result.changedBySound = pixels != silent;
        std::vector<uint8_t> rgb;
        rgb.reserve(pixels.size() * 3);
        // Red is in bits 16 to 23: 0x00123456 becomes the bytes 12, 34, 56 (hex).
        for (std::uint32_t p : pixels)
            rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        // A failed write only sets the error, so the editor and the instance are still shut down
        // below.
        if (pixels.empty() || !mqdpng::writePng(pngPath, rgb, result.width, result.height))
            result.error = "cannot write " + pngPath;
        call(effEditClose);
    }
    // Undoes the start in reverse order, also when the editor did not open. effClose ends the
    // instance, so neither effect nor plugin may be used after it.
    call(effStopProcess);
    call(effMainsChanged, 0);
    call(effClose);
    for (int i = 0; i < 4; i++)
        platform::pump();
    platform::closeDisplay();
    return result;
}

} // namespace mqddemo
