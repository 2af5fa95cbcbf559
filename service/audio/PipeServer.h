#pragma once
// The link to the virtual audio driver. The driver writes the played sound as
// tagged records into the ring of a shared section; one reader thread takes
// the records out, converts the audio to the engine format and hands it to
// the controller's listener, and tells the listener once when the link stops.
// A driver that goes away while the link runs (it ended, or crashed and is
// started again) is waited for: the reader opens the device again as soon as
// a driver serves it and goes on reading the new driver's section.
#include <atomic>
#include <memory>
#include <mutex>

#include "ipc/QXServiceLib.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "platform/driver/CMemoryMappedFile.h"
#include "platform/driver/Device.h"
#include "platform/driver/DriverProtocol.h"
#include "service/audio/IQXListener.h"

struct SRecordHeader {
    DWORD dwTag;
    DWORD dwLength;  // payload bytes
};

class KPipeServer {
public:
    static constexpr DWORD RING_SIZE_BYTE = plat::drv::RING_SIZE_BYTE;
    static constexpr DWORD SECTION_SIZE_BYTE = plat::drv::SECTION_SIZE_BYTE;
    static constexpr DWORD ASSEMBLY_SIZE_BYTE = plat::drv::MAX_PAYLOAD_BYTE;
    // When the ring holds nothing it can use, the reader sleeps until the
    // driver has written kWakeMs of sound (of the driver's format) and wakes
    // it, or until kWaitLimitMs have passed, which bounds the wait for a
    // driver that wakes nobody. A driver's record of a sound server's
    // fragment (21.3 ms) wakes it at once, so the sound goes on without the
    // wait a poll would add; smaller records are taken a few at a time. After
    // a burst of data (a driver writing faster than real time) a few short
    // pauses come first, so that the long one does not hold the driver up.
    static constexpr DWORD kWakeMs = 20;
    static constexpr DWORD kWaitLimitMs = 100;
    static constexpr DWORD kQuickSleepMs = 1;
    static constexpr int kQuickSleeps = 5;
    static constexpr DWORD kBurstBytes = 0x8000;
    // How long a stop waits for the reader before it interrupts the listener
    // the reader is held in.
    static constexpr DWORD kStopGraceMs = 500;
    // While the driver is gone, how often its device is tried again.
    static constexpr DWORD kRelinkRetryMs = 250;

    // Keeps a reference to the listener for the object's whole life.
    explicit KPipeServer(IQXListener* listener);
    ~KPipeServer();
    KPipeServer(const KPipeServer&) = delete;
    KPipeServer& operator=(const KPipeServer&) = delete;

    // Starts the link when it is stopped, stops it when it runs.
    HRESULT StartStop();
    // Ends the reader (if any) and releases the section, the device and the
    // handles; the link is stopped afterwards.
    void Close();
    bool IsStarted() const { return m_bStarted; }
    // How many times the reader has paused for want of usable data. A caller
    // that has published something learns from two more pauses that the
    // reader has looked at it.
    unsigned Pauses() const { return m_nPauses.load(); }

    // Bytes that can be read from the read offset without crossing the ring end.
    DWORD Available() const;
    // Finds the next record header between the read and the write offset and
    // moves the read offset past it. False when there is none yet.
    bool NextRecord(SRecordHeader* header);
    // The reader thread's body.
    HRESULT ReaderThread();

    // For the crash handler: tells the driver the link is closed and closes
    // the device. Safe from any thread and from a signal handler. True when
    // a device was open.
    static bool CloseDeviceFromAnyThread();

private:
    HRESULT Start();
    HRESULT Stop();
    // Opens the device and maps the section it hands over; on failure nothing
    // of it stays open. `report`: failures go to the error log.
    HRESULT OpenLink(bool report);
    // Closes the device; `tellDriver` sends IOCTL_LINK_CLOSE first.
    void CloseDevice(bool tellDriver);
    // Whether the driver has closed its end of the open device.
    bool DriverGone() const;
    // Replaces a link whose driver went away by one to the driver that serves
    // the device next; false when the stop event ends the wait for it.
    bool Relink();
    void JoinReader();
    // The one OnInterrupt of a run, from whichever thread gets here first.
    void Interrupt();
    void StoreOffsets(DWORD loadedWrite);
    // Pauses the reader; false when the stop event ends the pause.
    // `recordUnfinished`: the ring ends in a record whose rest is not written yet.
    bool Idle(DWORD* readSinceIdle, int* quickSleepsLeft, bool recordUnfinished);
    // The unread bytes the reader sleeps until: kWakeMs of the driver's
    // format, or anything more while a record is unfinished.
    DWORD WakeBytes(bool recordUnfinished) const;
    bool IsTagPrefix(const BYTE* bytes, DWORD count) const;

    std::unique_ptr<plat::Event> m_hStopEvent;
    std::unique_ptr<plat::Thread> m_hReaderThread;
    bool m_bStarted = false;
    OWAVEFORMATEX m_wfSource{};
    DWORD m_dwReadOffset = 0;
    DWORD m_dwWriteOffset = 0;
    DWORD m_dwRingSize = RING_SIZE_BYTE;
    CMemoryMappedFile m_section;
    // The view changes on the reader thread when the link is opened again;
    // a stopper that wakes the reader through it holds the lock meanwhile.
    std::mutex m_viewLock;
    BYTE* m_pView = nullptr;
    // Set by Relink: what the reader carried from the old ring is dropped.
    bool m_bLinkRenewed = false;
    std::unique_ptr<plat::drv::Device> m_hDevice;
    plat::ComPtr<IQXListener> m_pQXListener;
    std::atomic<bool> m_bInterrupted{false};
    std::atomic<unsigned> m_nPauses{0};
    bool m_bBadHeaderReported = false;
};
