#include "boardlink/board_link.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "output/output.h"
#include "serial/serial_port.h"

namespace lumaret {

// What one reader thread owns: its port (a fresh object per connection, so an old
// reader can never read from a newer connection) and its stop flag.
struct BoardLink::Reader {
    std::shared_ptr<SerialPort> port;
    std::shared_ptr<ChunkHandler> onChunk;
    std::shared_ptr<EndHandler> onEnd;
    std::uint64_t connection = 0;
    std::atomic<bool> stop{false};
};

namespace {

// Waits for the first byte of a burst, then takes what else is already waiting, up
// to the chunk size, so a burst arrives as one chunk and the loop never spins.
std::vector<std::uint8_t> readChunk(SerialPort& port) {
    std::vector<std::uint8_t> bytes;
    std::size_t waiting = port.bytesWaiting();
    if (waiting == 0) {
        bytes = port.read(1, std::nullopt);
        waiting = port.bytesWaiting();
    }
    std::size_t take = std::min(waiting, BoardLink::kChunk - bytes.size());
    if (take > 0) {
        std::vector<std::uint8_t> more = port.read(take, std::nullopt);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

void runReader(std::shared_ptr<BoardLink::Reader> reader);

}  // namespace

BoardLink::BoardLink(ChunkHandler onChunk, EndHandler onEnd)
    : onChunk_(std::make_shared<ChunkHandler>(std::move(onChunk))), onEnd_(std::make_shared<EndHandler>(std::move(onEnd))) {}

BoardLink::~BoardLink() { disconnect(); }

std::shared_ptr<SerialPort> BoardLink::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::uint64_t BoardLink::connection() const {
    std::lock_guard lock(mutex_);
    return port_ && port_->isOpen() ? connection_ : 0;
}

bool BoardLink::isOpen() const {
    auto p = port();
    return p && p->isOpen();
}

void BoardLink::connect(const std::string& portName, const std::string& firstLine) {
    disconnect();
    if (portName.empty()) throw SerialError(SerialError::Kind::Failed, "no port selected");
    auto port = std::make_shared<SerialPort>();
    port->open(portName, kBaud);
    auto reader = std::make_shared<Reader>();
    reader->port = port;
    reader->onChunk = onChunk_;
    reader->onEnd = onEnd_;
    reader->connection = ++connections_;
    {
        std::lock_guard lock(mutex_);
        port_ = port;
        reader_ = reader;
        connection_ = reader->connection;
    }
    try {
        // What waits already is no answer to anything we are about to send.
        port->flushInput();
        std::thread(runReader, reader).detach();
        if (!firstLine.empty()) sendData(firstLine);
    } catch (...) {
        disconnect();
        throw;
    }
}

void BoardLink::disconnect() {
    std::shared_ptr<SerialPort> port;
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard lock(mutex_);
        port.swap(port_);
        reader.swap(reader_);
        connection_ = 0;
    }
    if (reader) reader->stop = true;
    if (port) port->close();
}

bool BoardLink::sendData(const std::string& text) {
    auto p = port();
    if (!p || !p->isOpen()) return false;
    p->write(asciiEncode(text));
    return true;
}

std::string BoardLink::asciiDecode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t b : bytes)
        if (b <= 127) text += static_cast<char>(b);
    return text;
}

std::string BoardLink::asciiEncode(std::string_view text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 127) ascii += c;
    return ascii;
}

namespace {

void runReader(std::shared_ptr<BoardLink::Reader> reader) {
    std::string reason;
    try {
        while (!reader->stop) {
            std::string text = BoardLink::asciiDecode(readChunk(*reader->port));
            if (reader->stop) break;
            if (!text.empty()) (*reader->onChunk)(text);
        }
    } catch (const SerialError& e) {
        // A stop asked for by the owner closes the port under the read: not worth a line.
        // An owner with an end handler says it once, in its own way; the others get the line.
        const bool lost = !reader->stop && e.kind() == SerialError::Kind::Lost;
        if (lost && !*reader->onEnd) outLine(BoardLink::kPortLostLine);
        reason = lost ? std::string(BoardLink::kPortLostLine) : std::string(e.what());
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    // The owner asked for the end: nothing to tell. Otherwise the owner must learn that
    // nothing is read any more, or it keeps showing a link that is dead.
    if (reader->stop || !*reader->onEnd) return;
    try {
        (*reader->onEnd)(reader->connection, reason.empty() ? "the reader stopped" : reason);
    } catch (...) {
    }
}

}  // namespace

}  // namespace lumaret
