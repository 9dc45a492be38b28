// What the audio side adds to the application before its first start: the creators of its tree
// classes (kernel context, filter generators, parameter model) and the FFT engine's choice of
// processor level. The plug-in entry calls it once before starting the application; tests and
// tools that load the shared tree call it the same way.
#pragma once

namespace mqd {

// Adds the audio side's creator tables and the processor-level selector to the application's
// start-up. Only the first call does anything; later calls return at once.
void prepareAudioLayer();

} // namespace mqd
