/*
 * Appends tag-and-length records to the ring at the start of the mapped section: Write checks the
 * room that FreeBytes works out from the reader's stored offset, pads the ring end when a tag
 * would not fit there, copies through Put, and publishes the new offset only once the whole record
 * is in place.
 */
#include "driver/RingWriter.h"

#include <cstring>

#include "platform/driver/DriverProtocol.h"
#include "platform/driver/LinkWake.h"

using namespace plat::drv;

RingWriter::RingWriter(BYTE* section) : m_section(section) {}

void RingWriter::Reset() {
    m_write = 0;
    StoreWord(m_section, READ_OFFSET_POS, 0);
    StoreWord(m_section, CONSUMED_AUDIO_POS, 0);
    StoreWord(m_section, LINK_WANT_POS, 0);
    StoreWord(m_section, WRITE_OFFSET_POS, 0);
}

// A read offset equal to RING_SIZE_BYTE counts as the ring start, and one beyond it leaves no room
// at all. Example: write 100 and read 40 give 60 used and RING_SIZE_BYTE - 61 free.
DWORD RingWriter::FreeBytes() const {
    DWORD read = LoadWord(m_section, READ_OFFSET_POS);
    if (read > RING_SIZE_BYTE) return 0;
    if (read == RING_SIZE_BYTE) read = 0;
    const DWORD used = (m_write + RING_SIZE_BYTE - read) % RING_SIZE_BYTE;
    return RING_SIZE_BYTE - 1 - used;
}

void RingWriter::Put(const BYTE* data, DWORD bytes) {
    const DWORD first = bytes < RING_SIZE_BYTE - m_write ? bytes : RING_SIZE_BYTE - m_write;
    std::memcpy(m_section + m_write, data, first);
    std::memcpy(m_section, data + first, bytes - first);
    m_write = (m_write + bytes) % RING_SIZE_BYTE;
}

bool RingWriter::Write(DWORD tag, const BYTE* payload, DWORD bytes) {
    if (bytes > MAX_PAYLOAD_BYTE) return false;
    // A tag is never split at the ring end: when fewer bytes than a tag are
    // left there, they are filled with zeros (which the reader skips).
    const DWORD padding = RING_SIZE_BYTE - m_write < TAG_BYTE ? RING_SIZE_BYTE - m_write : 0;
    // Summed in 64 bits, so padding, header and payload together cannot overflow before the
    // comparison.
    const uint64_t need = uint64_t{padding} + RECORD_HEADER_BYTE + bytes;
    if (need > FreeBytes()) return false;
    static const BYTE kZeros[TAG_BYTE] = {};
    Put(kZeros, padding);
    BYTE header[RECORD_HEADER_BYTE];
    WriteLe32(header, tag);
    WriteLe32(header + 4, bytes);
    Put(header, sizeof(header));
    Put(payload, bytes);
    Republish();
    return true;
}

void RingWriter::Republish() { PublishWriteOffset(m_section, m_write); }
