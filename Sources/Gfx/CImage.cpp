/*
 * Reads and writes a layer stack as a count followed by that many layers. The array owns the
 * layers, so clearing it is all that a new read or the destructor needs.
 */
#include "Gfx/CImage.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

CImage::~CImage() {
    clear();
}

void CImage::clear() {
    layers.clear();
}

CError* CImage::read(CInputStream& stream) {
    clear();
    int32_t count = 0;
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    if (count < 0 || count > kMaxLayers)
        return MQD_ERROR(CString::emptyString, "@mqdstr_CImage_read_LayerCount Invalid image layer count %1.",
                         CString::fromInt(count));
    layers.resizeWithNulls(count);
    for (int32_t i = 0; i < count; i++) {
        auto* layer = new CImageLayer();
        // Stored before it is read, so that a layer whose read fails is still owned by the array
        // and freed with it.
        layers[i] = layer;
        if (CError* e = layer->read(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

CError* CImage::write(COutputStream& stream) const {
    // Null entries are left out of the count just as they are left out of the output: two layers
    // and a null write 2.
    int32_t count = 0;
    for (const CImageLayer* layer : layers)
        count += layer != nullptr ? 1 : 0;
    if (CError* e = stream.writeInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    for (const CImageLayer* layer : layers)
        if (layer != nullptr)
            if (CError* e = layer->write(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace mqd
