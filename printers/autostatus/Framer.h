// AutoStatus::Framer: sorts the bytes a printer sends into status frames and answer data,
// putting frames back together when they arrive in pieces.
#pragma once

#include <cstddef>
#include <vector>

namespace zelvo::PrinterManager::Printers::AutoStatus {

using Bytes = std::vector<unsigned char>;

// What one batch of received bytes holds.
struct Received {
    std::vector<Bytes> frames; // completed status frames, in order
    Bytes data;                // every byte outside a frame, in order
};

// A model's framing of its automatic status in the byte stream. Stateful: a frame cut short by
// the end of one batch is kept and completed by the next. One owner thread (the reader).
class Framer {
public:
    virtual ~Framer() = default;
    // Adds the frames and data found in `bytes` to `out`.
    virtual void feed(const unsigned char* bytes, size_t size, Received& out) = 0;
    // True while the first bytes of a frame are kept, waiting for the rest.
    virtual bool pending() const = 0;
    // How many bytes are kept so.
    virtual size_t pendingSize() const = 0;
    // Gives the kept bytes up as not being a frame after all (see Link: a lone answer byte that
    // looks like the start of a frame); returns them.
    virtual Bytes release() = 0;
};

// Frames of a fixed length that begin with a recognisable byte.
struct FrameRule {
    size_t length;                                       // bytes in a frame, at least 2
    bool (*starts)(unsigned char byte);                  // the byte can begin a frame
    bool (*continues)(unsigned char byte, size_t index); // the byte can be frame byte `index`
};

// A Framer for a FrameRule. A byte that cannot continue the kept frame proves that frame wrong:
// its first byte becomes data and the bytes after it are looked at again, so the framer
// resynchronises on the next byte that can start a frame and loses no real frame behind a
// stray byte.
class RuleFramer : public Framer {
public:
    explicit RuleFramer(FrameRule rule);

    void feed(const unsigned char* bytes, size_t size, Received& out) override;
    bool pending() const override;
    size_t pendingSize() const override;
    Bytes release() override;

private:
    void take(unsigned char byte, Received& out);

    const FrameRule mRule;
    Bytes mPartial; // the first bytes of a frame, fewer than mRule.length
};

} // namespace zelvo::PrinterManager::Printers::AutoStatus
