#pragma once
// The serial link of the board windows: one port at 115200 baud, a reader thread that
// hands every received chunk to a handler, and the send operation.
//
// Threads: connect(), disconnect() and isOpen() belong to the UI thread; sendData()
// may also be called by one worker (the settings write). The reader is detached and
// holds what it uses by shared_ptr, so the owner (a window) may be destroyed while it
// still waits; disconnect() and the destructor release it at once by closing the port.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

class SerialPort;

class BoardLink {
public:
    static constexpr int kBaud = 115200;
    // The most a reader takes in one read.
    static constexpr std::size_t kChunk = 2048;
    // Written to the output when the port fails under a running reader whose owner set no
    // end handler; with one, it is the reason handed to that handler.
    static constexpr std::string_view kPortLostLine = "device disconnected or multiple access on port?";

    // Called on the reader thread with each received chunk (ASCII, never empty). It must
    // not touch controls: post to the UI thread instead. An exception ends the reader.
    using ChunkHandler = std::function<void(const std::string& text)>;
    // Called on the reader thread when the reader ends by itself (the device went away,
    // a read failed, the chunk handler threw), never after disconnect(). `connection`
    // names the connection it served (see connection()); `reason` says what happened.
    using EndHandler = std::function<void(std::uint64_t connection, const std::string& reason)>;

    explicit BoardLink(ChunkHandler onChunk, EndHandler onEnd = {});
    ~BoardLink();  // disconnects
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    // Opens `portName` (8N1, no flow control), drops what the port already held (left
    // over from an earlier connection, or printed while nobody listened), starts a new
    // reader and sends `firstLine` (nothing when empty). An empty name fails. On any
    // failure the port is closed again (the reader stopped) and a SerialError thrown.
    void connect(const std::string& portName, const std::string& firstLine);

    // Stops the reader and closes the port; a read that waits returns at once.
    void disconnect();

    // True from a connect until a disconnect; a device that vanished still counts as
    // open until then (sends fail).
    bool isOpen() const;
    // The current connection's number (a new one per connect), 0 when none is open.
    std::uint64_t connection() const;

    // Writes the ASCII characters of `text` in one write (others are dropped). False,
    // and nothing written, when the port is not open; throws SerialError when the write fails.
    bool sendData(const std::string& text);

    // Bytes above 127 are dropped.
    static std::string asciiDecode(const std::vector<std::uint8_t>& bytes);
    // Characters outside ASCII (any byte above 127 of the UTF-8 text) are dropped.
    static std::string asciiEncode(std::string_view text);

    struct Reader;  // one reader thread's state (board_link.cpp)

private:
    std::shared_ptr<SerialPort> port() const;

    std::shared_ptr<ChunkHandler> onChunk_;
    std::shared_ptr<EndHandler> onEnd_;
    std::uint64_t connections_ = 0;  // connects so far (UI thread)
    mutable std::mutex mutex_;  // guards the two pointers below (swapped on connect/disconnect)
    std::shared_ptr<SerialPort> port_;
    std::shared_ptr<Reader> reader_;
    std::uint64_t connection_ = 0;
};

}  // namespace lumaret
