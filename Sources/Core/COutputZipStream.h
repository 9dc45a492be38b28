// Output stream that deflates what is written to it into another output stream.
//
// Compressed bytes reach the target in pieces of 32768 bytes, and the rest when the stream is
// closed. zlib's memory comes from the small-block allocator.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/COutputStream.h"

namespace mqd {

class COutputZipStream : public COutputStream {
public:
    static constexpr int32_t kPieceSize = 32768;

    COutputZipStream();
    // Closes an open stream (which writes the end of the zlib stream); an error from that is
    // written to the debug log.
    ~COutputZipStream() override;
    COutputZipStream(const COutputZipStream&) = delete;
    COutputZipStream& operator=(const COutputZipStream&) = delete;

    // Attaches the target (not owned) and starts deflating at the level (-1: zlib's default)
    // with a 15-bit window and the zlib wrapper. An open stream is closed first. A failure leaves
    // the stream closed.
    CError* open(COutputStream& target, int32_t level);
    CError* write(const void* buffer, int32_t count) override;
    // Finishes the zlib stream, writes what is left and detaches the target. The stream counts as
    // closed afterwards even when this fails.
    CError* close();

    bool isOpen() const { return m_target != nullptr; }

private:
    CByteBuffer m_work;
    z_stream m_zlib{};
    COutputStream* m_target = nullptr;
};

} // namespace mqd
