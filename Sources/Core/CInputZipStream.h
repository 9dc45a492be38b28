// Input stream that inflates a zlib stream read from another input stream.
//
// The source is read in pieces of up to 32768 bytes, so the source's position afterwards lies
// somewhere after the compressed data. zlib's memory comes from the small-block allocator.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"

namespace mqd {

class CInputZipStream : public CInputStream {
public:
    static constexpr int32_t kPieceSize = 32768;

    CInputZipStream();
    // Closes an open stream; an error from that is written to the debug log.
    ~CInputZipStream() override;
    CInputZipStream(const CInputZipStream&) = delete;
    CInputZipStream& operator=(const CInputZipStream&) = delete;

    // Attaches the source (not owned), reads the first piece of it and starts inflating. An open
    // stream is closed first. A failure leaves the stream closed.
    CError* open(CInputStream& source);
    // Produces exactly count bytes; a zlib stream that ends or a source that runs out first fails.
    CError* read(void* buffer, int32_t count) override;
    // Always fails: a zip stream cannot skip.
    CError* consume(int32_t count) override;
    // Inflates the rest of the zlib stream into scratch memory and drops it, reading more of the
    // source as needed, until zlib reports the end of the stream (which checks the payload's
    // Adler-32). Fails on damaged data, when the source ends first, or when more than maxExtra
    // bytes would come out (which bounds the work that a stream can cause).
    CError* readEnd(int32_t maxExtra);
    // Whether compressed bytes read from the source wait to be inflated.
    bool hasPendingInput() const { return m_source != nullptr && m_zlib.avail_in > 0; }
    // Ends inflating and detaches the source.
    CError* close();

    bool isOpen() const { return m_source != nullptr; }

private:
    CError* refill();

    CByteBuffer m_work;
    z_stream m_zlib{};
    CInputStream* m_source = nullptr;
    bool m_ended = false; // zlib reported the end of the stream
};

} // namespace mqd
