// Start-up of the VST binding: every layer's creator tables (audio, drawing resources and the
// binding's connectors) are added before the lazy application start-up.
#pragma once

namespace mqd {

void prepareVstLayer();

} // namespace mqd
