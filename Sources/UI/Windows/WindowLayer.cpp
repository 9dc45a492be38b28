/*
 * Hands the application what it needs to run the window layer: pairs of start and end functions,
 * and a table from which tree objects are created by tag. prepareWindowLayer registers both in one
 * go, and windowLayerCreators gives out the same table.
 */
#include "UI/Windows/WindowLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CHelperProcesses.h"
#include "UI/Windows/CURLOpener.h"
#include "UI/Windows/CWindowClass.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

namespace {

// Each row ties a tag to its create and initClass functions. The table is passed on as a bare
// pointer without a count, so the null row must stay last.
const CCreatorRow kWindowCreators[] = {
    {CGlobalSettings::kTag, &CGlobalSettings::create, &CGlobalSettings::initClass},
    {CWindowSharedData::kTag, &CWindowSharedData::create, &CWindowSharedData::initClass},
    {CURLOpener::kTag, &CURLOpener::create, &CURLOpener::initClass},
    {CWindowCloser::kTag, &CWindowCloser::create, &CWindowCloser::initClass},
    {CWindowOpener::kTag, &CWindowOpener::create, &CWindowOpener::initClass},
    {CWindowRenderer::kTag, &CWindowRenderer::create, &CWindowRenderer::initClass},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* windowLayerCreators() {
    return kWindowCreators;
}

void prepareWindowLayer() {
    static std::once_flag once;
    // A thread that calls at the same time waits here until the registration is complete.
    std::call_once(once, [] {
        CApplication::addWindowClass(&CWindowClass::init, &CWindowClass::finalize);
        // Shut-down runs these backwards: the file dialogs end theirs, then every other helper ends.
        CApplication::addWindowClass(&startHelperProcesses, &endHelperProcesses);
        CApplication::addWindowClass(&CFileDialog::init, &CFileDialog::finalize);
        CApplication::addCreatorTable(kWindowCreators);
    });
}

} // namespace mqd
